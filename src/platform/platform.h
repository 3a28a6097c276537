// The few services the library takes from its host system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::platform {

// Sends one line of text to the system debugger: OutputDebugStringA on Windows; elsewhere standard
// error, and only when the environment variable VX_AVI_DEBUG is set to a non-empty value.
void debug_output(const char *text);

// An output file opened for writing only. Every write names its offset when the file can seek (a
// regular file), so that nothing the writer does ever moves where the next chunk goes and nothing
// is read back; a pipe or a device is written in order, as it comes.
struct OutputFile {
  intptr_t handle;      // the descriptor (POSIX) or HANDLE (Windows); -1 when not open
  bool seekable;        // a regular file: written by offset
  char *created_path;   // the file the open made (a link's target when it went through a link to
                        // nothing), until forget_created; null when it was there before
  uint8_t *scratch;     // Windows: where a chunk's parts become one write; null elsewhere
};

// Opens path for writing the way "w" does (a regular file there is emptied, a symbolic link is
// followed, to a missing file too, which is then created), but decides by the open itself whether
// it made the file: the name is first created exclusively, and only when something is there is it
// opened as it is. A pipe is opened without waiting for a reader: with none there the open fails
// (a writer that waits for a reader forever would hang its caller). Returns 0, or -1.
int open_output(const char *path, OutputFile *file);

// One piece of a gathered write.
struct WritePart {
  const void *data;
  size_t size;
};

// Writes the parts, in order, at offset of a seekable file (which does not move anything else),
// or in order behind what came before on one that cannot seek. Partial writes are continued.
// Returns 0 when every byte is written, -1 otherwise. A reader of a pipe that went away makes the
// write fail; it never raises SIGPIPE in the caller's process.
int write_parts(OutputFile *file, const WritePart *parts, int count, int64_t offset);

// Sets the size of a seekable file, cutting off or zero-extending it. Returns 0 or -1.
int set_file_size(OutputFile *file, int64_t size);

// The file has become what it should be: a later failure no longer removes it.
void forget_created(OutputFile *file);

// Closes the file; removes it first when it is still the one this open created (as opened:
// never a symbolic link at the path, nor a file someone put there since). Returns 0, or -1 when
// the close fails.
int close_output(OutputFile *file, bool remove_created);

// The POSIX descriptor of the file (-1 on Windows), for a caller that checks what was opened.
int descriptor_of(const OutputFile *file);

}  // namespace vx::platform
