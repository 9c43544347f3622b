// Watching a recorded run in the window (`--replay=FILE --watch[=N]`): the
// run starts from the recording's seed and clock and each step takes the
// recorded command and operations instead of the keys, N steps for each
// step of the frame loop. The game reacts as in play (scenes, sounds, the
// survival screen and the leaderboard when the run is won); a run that ends
// otherwise, or Escape, leaves for the title.
#pragma once

#include <cstdint>


// Loads the recording and starts its run on screen. 0, or -1 when the file
// is refused (one "[replay] ..." line).
int ktr_app_state_watch_replay(const char* path, int speed);
bool ktr_app_state_watching();
// Steps of the recording per step of the game (1 while not watching).
int ktr_app_state_watch_speed();
// Gives the keys back, saying how far the recording got (and, when it was
// played to its end, whether the world ended as recorded).
void ktr_app_state_watch_stop();
