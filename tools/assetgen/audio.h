// The sound stage: renders every effect recipe (audio/sfx/*.sfx) and every
// music score (audio/music/*.score) into audio/sfx/ and audio/music/ of the
// tree, and writes audio/music/tracks.json from the scores. It checks the
// sources against the game: every file of the game's effect table and every
// track the game plays must be made, each in the format its name says.
#pragma once

#include <string>

#include "output.h"

namespace assetgen {

// `cache_dir` (may be empty) keeps rendered files between runs; a file whose
// source and tool are unchanged is taken from there instead of rendered.
// Nothing is rendered when an earlier stage reported an error.
bool compile_audio(const std::string& src_dir, OutputTree* out, const std::string& cache_dir);

}  // namespace assetgen
