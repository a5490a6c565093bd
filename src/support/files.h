// File helpers: whole-file reads and the atomic replace every state file uses, so a reader
// (or a crash) only ever sees the previous version or the new one, complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace vestaloom::files {

namespace fs = std::filesystem;

// A file that is there but is no regular file (a FIFO, a socket, a device node): the program
// neither reads nor replaces one. Users see it as an OSError.
class NotRegularFileError : public OSError {
 public:
  using OSError::OSError;
};

// A regular file larger than a read of its kind takes. Users see it as an OSError.
class FileTooLargeError : public OSError {
 public:
  using OSError::OSError;
};

// The most a whole-file read takes, by the kind of file: far above any real one, so that only a
// file that is not what it should be (a disk image saved over the settings, a video picked as
// the CSV) is refused, before a read could freeze the window or take all memory.
inline constexpr std::uintmax_t kMegabyte = 1024 * 1024;
// The settings file, its backups and the program's state files, a few kilobytes each.
inline constexpr std::uintmax_t STATE_FILE_LIMIT = 16 * kMegabyte;
// A CSV to import and a pin's picture.
inline constexpr std::uintmax_t PICKED_FILE_LIMIT = 64 * kMegabyte;
// A font (the largest collections of CJK faces hold some 120 MB).
inline constexpr std::uintmax_t FONT_FILE_LIMIT = 256 * kMegabyte;

// Reads the whole file as bytes; FileNotFoundError / OSError on failure. Only a regular file is
// read: a FIFO, socket or device (also at the end of links) is refused with NotRegularFileError
// in the words atomic_write uses, without waiting for a writer or reading a device; a folder
// with "[Errno 21] Is a directory". A file larger than `limit` bytes is refused before a byte
// is read, with FileTooLargeError "Is too large to read (2 GB; at most 16 MB): '<path>'"; one
// that grows past it while read is refused the same way.
std::string read_file(const fs::path& path, std::uintmax_t limit);

// Throws what read_file(path, limit) would throw before its first byte, reading nothing: for a
// step that must know a file can be read without taking it yet.
void check_readable(const fs::path& path, std::uintmax_t limit);

// Throws FileTooLargeError, in read_file's words, when the regular file at path (links
// followed) is larger than limit; anything else passes, for the write that follows to judge.
// A save asks it first (see refuse_save_larger_than) where it must not replace what a read of
// the same file refuses.
void refuse_larger_than(const fs::path& path, std::uintmax_t limit);

// What a save of `size` bytes to path asks before it backs up or replaces anything, where the
// file is read back with limit: refuse_larger_than(path, limit), and FileTooLargeError in the
// same words when the new content itself is larger than limit, a file the next read refuses.
void refuse_save_larger_than(const fs::path& path, std::uintmax_t size, std::uintmax_t limit);

// A size as the messages give it: "512 bytes", "16 MB", "2.1 GB" (binary units, rounded up).
std::string size_text(std::uintmax_t bytes);

// Writes data to a new, exclusively created temporary file in the target's folder, flushes
// and fsyncs it, then renames it over the target. A target that is a symbolic link stays one:
// the file at the end of its links is the one replaced (or created, for a link to nothing yet),
// with the temporary beside it. A link is followed only where the system's guard for shared
// folders would follow it, whatever the machine's setting: in a sticky folder writable by
// everyone (/tmp), only the user's own links and those of the folder's owner; another
// account's link fails with "Permission denied" and nothing is written. An existing file the
// user may not write is refused the same way and kept, as opening it for writing would be.
// Only a regular file is replaced: an existing FIFO, socket or device node (also at the end of
// links) is refused with OSError "Is a FIFO, not a regular file: '<target>'" (or the kind it
// is) and left in place, without being opened; a folder with "[Errno 21] Is a directory".
// The temporary's name is short and fixed in length (see is_temporary_name), so any name the
// folder accepts can be written. Errors name the target, and the temporary never survives a
// failure. Without mode the file gets the usual mode of new files (0666 less the umask); with
// mode (POSIX only) exactly that mode, applied before any byte is written.
void atomic_write(const fs::path& target, std::string_view data,
                  std::optional<fs::perms> mode = std::nullopt);

// The file a save to target would replace (target itself, or the end of its links), once the
// links and that file passed the checks atomic_write makes before it writes; throws what
// atomic_write would throw there. A step that must not happen for a refused save (a backup of
// the previous version) asks this first and takes the file it names.
fs::path file_to_replace(const fs::path& target);

// The folder where atomic_write(target) makes its temporary: that of the file at the end of
// target's links, followed as atomic_write follows them (the same guard and limit, whose
// errors it throws), whether or not that file exists or could be replaced.
fs::path temporary_folder(const fs::path& target);

// The access rights of the file at path, or nullopt when there is none: handed to atomic_write
// by a save that replaces a file the user picked, so the new file keeps the old one's rights.
std::optional<fs::perms> current_mode(const fs::path& path);

// Mode for files that hold keys and tokens.
inline constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// True for the names atomic_write gives its temporaries, and for the longer names earlier
// versions gave them (".<name>.json.XXXXXX.tmp", ".<name>.png.XXXXXX.tmp"). Only in the
// program's own folders are these names the program's alone.
bool is_temporary_name(std::string_view name);

// Deletes the temporaries that a killed write left in dir, those last changed at least
// min_age ago (a younger one may belong to a write still running). Best effort: a missing
// folder or a file that cannot be removed is passed over.
void remove_stale_temporaries(const fs::path& dir,
                              std::chrono::seconds min_age = std::chrono::minutes(1));

// The same for a folder the program does not own (one a link leads to), where its saves write
// the files whose names is_saved_name takes: only the temporaries those saves leave there go
// (atomic_write's, and the longer ".<saved name>.XXXXXX.tmp" earlier versions gave them),
// never what other programs left beside them.
void remove_stale_temporaries_of_saves(const fs::path& dir,
                                       const std::function<bool(std::string_view)>& is_saved_name,
                                       std::chrono::seconds min_age = std::chrono::minutes(1));

// The same beside the file at the end of target's links (followed as atomic_write follows them,
// whose errors it throws): only the temporaries that saves of that one file leave there go.
void remove_stale_temporaries_of(const fs::path& target,
                                 std::chrono::seconds min_age = std::chrono::minutes(1));

// The user's home folder: $HOME, else the account's home from the password database (as
// Python's expanduser does) on POSIX; %USERPROFILE% on Windows.
fs::path home_dir();

// Strips a leading UTF-8 byte-order mark.
std::string_view skip_bom(std::string_view text);

}  // namespace vestaloom::files
