// The asset archive: a gzip-compressed tar whose every entry is a plain file
// or directory under "assets/". Both functions read the archive in-process and
// judge each entry by the name and type that would be unpacked, so a name the
// check passed is the name written.
#pragma once

inline constexpr long KTR_ASSET_ARCHIVE_MAX_ENTRIES = 200000;

// Reads every entry header and writes nothing. 0 when all entries are safe;
// -1 after one line ("[bootstrap] unsafe tarball entry rejected: ...", the
// entry-count refusal, or the read error). Stops at the first refusal.
[[nodiscard]] int ktr_asset_archive_check(const char* archive_path);

// Unpacks into dest_dir, an existing empty directory, judging every entry
// again. Files get mode 0644 (0755 when the archive marks them executable),
// directories 0755, both under the process's umask; owners are not restored.
// on_entry, when given, is called after each entry is written with the
// number written so far. 0, or -1 after one line; what was written stays in
// dest_dir for the caller to remove.
[[nodiscard]] int ktr_asset_archive_unpack(const char* archive_path, const char* dest_dir,
                                           void (*on_entry)(long written));

// An entry name is safe when it does not start with "/", has no ".."
// component, holds no byte below 32 other than tab, and lies under
// "assets/" (leading "./" components aside).
bool ktr_asset_archive_name_safe(const char* name);
