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
#include <unistd.h>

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

// Said before the walk: without the new file in the working directory,
// every copy the user accepts is backed up and then not updated.
void say_if_new_file_missing(const char* name)
{
    char path[PATH_MAX];
    file_status status;
    int length = snprintf(path, sizeof path, "%c:%s", 'A' + dos_get_current_drive(), name);
    if (length > 0 && (size_t)length < sizeof path && query_file_status(path, &status) == 0 &&
        !status.is_directory)
        return;
    char working[PATH_MAX];
    layer_note("%s is not a file in the working directory %s: copies you accept are backed up, not "
               "updated",
               name, getcwd(working, sizeof working) ? working : "(unknown)");
}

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
    bool runs = argc == 3 || argc == 4;
    const char* outside = runs ? working_directory_outside_drives() : nullptr;
    if (outside) {
        layer_note("the working directory %s is on no drive: set DOS_DRIVE_C (or another "
                   "DOS_DRIVE_ letter) "
                   "to it or to a folder above it",
                   outside);
        return EXIT_WORKING_DIRECTORY_ON_NO_DRIVE;
    }
    if (runs)
        say_if_new_file_missing(argv[2]);
    // More arguments than a 16-bit count holds are still too many.
    command_line line = {static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc), argv};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) == 0) {
        bool started = pthread_attr_setstacksize(&attributes, WALK_STACK_SIZE) == 0 &&
                       pthread_create(&thread, &attributes, run_update, &line) == 0;
        pthread_attr_destroy(&attributes);
        if (started) {
            block_ending_signals();
            pthread_join(thread, 0); // the program exits from its thread
        }
    }
    // Without a thread of its own the program still runs, on the main stack.
    run_update(&line);
}
