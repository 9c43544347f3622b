// The start-up asset check. The assets live in the "assets" tree beside the
// executable; a tree carrying the expected version needs no network at all.
#pragma once

// 0 when the assets are present and current; non-zero (with a diagnostic) when
// the game cannot start with them.
int ktr_asset_bootstrap_check();

// Reads the sentinel's version text (up to the first newline, at most 63
// bytes) into out. 0, or -1 when the file cannot be read.
int ktr_asset_bootstrap_read_sentinel(const char* path, char* out, int size);
