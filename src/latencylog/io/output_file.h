#pragma once

#include <string>
#include <string_view>

#include "latencylog/error.h"
#include "latencylog/text/text_buffer.h"

namespace latencylog {

// How each step's failure reads for one kind of output: what was being done
// to the file, e.g. "open summary file".
struct OutputFileWording {
  std::string_view createDir;
  std::string_view open;
  std::string_view write;
  std::string_view flush;
  std::string_view close;
};

// A file created (with its missing parent directories, mode 0755), mode 0644,
// and written through a large buffer. It is written as a temporary file
// beside its name (".NAME.XXXXXX") and renamed over the name only once it is
// complete and closed, so the name holds either the previous file, untouched,
// or the whole new one: never a part. A regular file already there, or named
// by a link there, is replaced with its permissions; anything else there (a
// device, a pipe) is written as it is. A temporary file left when this is
// destroyed, or when SIGINT, SIGTERM or SIGHUP ends the process, is removed.
class OutputFile {
 public:
  // Written out in pieces of at least this size. The buffer holds twice as
  // much, so a record that starts just below the mark rarely makes it grow.
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  explicit OutputFile(const OutputFileWording& wording) : wording_(wording) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  Error Open(std::string_view path);
  Error Write(std::string_view bytes);

  // The buffer itself, for writers that build each record in place instead of
  // copying it in; Commit() after each record writes the buffer out once full.
  TextBuffer& buffer() { return buffer_; }
  Error Commit() { return buffer_.size() >= kBufferBytes ? DrainBuffer(wording_.write) : Error(); }
  Error Flush();
  // Closes the file and puts it in place under its name.
  Error Close();

 private:
  // 0, or the errno of the failure.
  int OpenTemporary(const std::string& finalPath, unsigned mode);
  int CreateTemporary(const std::string& finalPath, unsigned mode);
  void RemoveTemporary();
  Error PutInPlace();
  Error DrainBuffer(std::string_view failureContext);
  Error WriteAll(std::string_view bytes, std::string_view failureContext);
  Error Fail(std::string_view action, int errnum) const;

  OutputFileWording wording_;  // views of constant texts, so held by value
  std::string path_;           // as given, for messages
  std::string finalPath_;      // where the file goes: the file a link names
  std::string temporary_;      // empty when written in place
  TextBuffer buffer_{2 * kBufferBytes};
  int fd_ = -1;
};

// The whole life of one output file: opened, `writeBody(OutputFile&)` writing
// its contents, flushed, closed and put in place; the first failure is
// returned, and then the name holds what it held before.
template <typename WriteBody>
Error WriteOutputFile(std::string_view path, const OutputFileWording& wording, WriteBody&& writeBody) {
  OutputFile file(wording);
  if (Error error = file.Open(path)) return error;
  if (Error error = writeBody(file)) return error;
  if (Error error = file.Flush()) return error;
  return file.Close();
}

// Creates `directory` and its missing parents with mode 0755; an existing
// directory is fine. The cause names the directory that could not be made.
Error MakeDirectories(std::string_view directory);

}  // namespace latencylog
