/* Runs a command as on a kernel without getxattrat (Linux before 6.13).
 *
 * Usage: older_kernel <command> [argument ...] */
#define _GNU_SOURCE
#include <stdio.h>
#include <unistd.h>

#include "older_kernel.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: older_kernel <command> [argument ...]\n");
        return 1;
    }
    if (refuse_getxattrat() != 0) {
        perror("seccomp");
        return 1;
    }
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
