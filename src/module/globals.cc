// Barrier state shared by the main thread and the workers of the frame in
// progress. The mutexes and condition variables are (re)created by
// cac_module_init; the static initialisers make them usable before that too.
#include "cac.h"

extern "C" {

pthread_mutex_t main_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t main_cv = PTHREAD_COND_INITIALIZER;
pthread_mutex_t sync_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t sync_cv = PTHREAD_COND_INITIALIZER;
int32_t sync_reach[8] = {0, 0, 0, 0, 0, 0, 0, 0};
int32_t skip_set_flag = 0;
int32_t thread_flags_num = 0;

}  // extern "C"
