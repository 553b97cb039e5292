// The host entry of update: runs the program on a thread whose stack holds
// the deepest directory tree a host path allows, and gives the walk its
// heap.
#include "dos_layer.h"
#include "dos_services.h"
#include "update_main.h"
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

void* heap_allocate(uint16_t size) { return malloc(size); }
void heap_release(void* block) { free(block); }

namespace {

// Each level of the walk holds three path buffers of PATH_MAX bytes, and a
// host path of one-character names is about PATH_MAX / 2 levels deep. The
// stack is only reserved address space until it is touched.
const size_t WALK_STACK_SIZE = size_t(512) << 20;

// Exit code when no drive holds the working directory: the new file is
// looked for there, and no drive can name it.
const int EXIT_WORKING_DIRECTORY_ON_NO_DRIVE = 2;

struct command_line {
    int16_t count;
    char** arguments;
};

// Once the program runs on its own thread, a signal sent to the process
// goes to that thread alone: the layer holds some signals off there for
// moments (and catches them at a question), which would be in vain if this
// thread took them instead.
void block_ending_signals(void)
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP})
        sigaddset(&ending, number);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

void* run_update(void* data)
{
    command_line* line = static_cast<command_line*>(data);
    main_update(line->count, line->arguments);
}

} // namespace

int main(int argc, char** argv)
{
    // Refused before anything is searched, so that no file of another
    // folder is taken for the new file.
    const char* outside = argc == 3 || argc == 4 ? working_directory_outside_drives() : nullptr;
    if (outside) {
        printf("The working directory %s is on no drive: set DOS_DRIVE_C (or another DOS_DRIVE_ letter) "
               "to it or to a folder above it.\n",
               outside);
        return EXIT_WORKING_DIRECTORY_ON_NO_DRIVE;
    }
    // More arguments than a 16-bit count holds are still too many.
    command_line line = {static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc), argv};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) == 0) {
        bool started = pthread_attr_setstacksize(&attributes, WALK_STACK_SIZE) == 0 && pthread_create(&thread, &attributes, run_update, &line) == 0;
        pthread_attr_destroy(&attributes);
        if (started) {
            block_ending_signals();
            pthread_join(thread, 0); // the program exits from its thread
        }
    }
    // Without a thread of its own the program still runs, on the main stack.
    run_update(&line);
}
