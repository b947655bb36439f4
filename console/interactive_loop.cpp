// The interactive loop: prompt, line editing, completion and history.
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include <editline/readline.h>

#include "command.h"
#include "console_state.h"
#include "krel/k3_env.h"

int Command::shell() {
    rl_readline_name = "KrelCli";
    setlocale(LC_CTYPE, "");
    rl_attempted_completion_function = demo_cpl;
    // Our handlers only set a flag; with the editor's own catching a SIGTERM reached the
    // parent shell. Without SA_RESTART readline returns no line and the terminal is restored.
    rl_catch_signals = 0;
    const char *home = K3_getEnv("KREL_INST_HOME");
    snprintf(histfile, sizeof histfile, "%s/.hist", home != nullptr ? home : ".");
    using_history();
    // A bound on the entries kept: the file is read and written back whole every session, so
    // without one it only grows. Loading a longer file keeps its newest entries.
    stifle_history(kHistoryMax);
    read_history(histfile);
    loop_check = 1;
    while (loop_check != 0) {
        char *line = readline("Corvane > ");
        if (g_signal != 0) {
            free(line);
            end(g_signal);
        }
        if (line == nullptr) break;
        if (*line != '\0') {
            add_history(line);
            command.parse(line, "", nullptr);
        }
        free(line);
        if (g_signal != 0) end(g_signal);
    }
    write_history(histfile);
    return 0;
}
