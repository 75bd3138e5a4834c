#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "latencylog/error.h"
#include "latencylog/io/process.h"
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

// A descriptor written through a buffer that writes itself out whenever it
// is full: writers only append. A failure to write is kept, the bytes after
// it are dropped, and Flush returns it. Past a file-size limit (ulimit -f) a
// write fails with EFBIG like any other where the command ignores SIGXFSZ, as
// both do, rather than the signal ending the process with its temporary files
// left behind.
class OutputStream : public TextBuffer {
 public:
  // Written out in pieces of about this size.
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  // `name` is the path the failures name; none: they name only what was being done.
  OutputStream(int fd, const OutputFileWording& wording, std::string name = {});

  // Writes out what is held; the first failure of any write, if one failed.
  Error Flush();

 protected:
  explicit OutputStream(const OutputFileWording& wording) : OutputStream(-1, wording) {}
  Error Fail(std::string_view action, int errnum) const;

  OutputFileWording wording_;  // views of constant texts, so held by value
  std::string path_;           // as given, for messages
  int fd_ = -1;

 private:
  void MakeRoom(std::size_t bytes) final;
  Error WriteOut(std::string_view failureContext);

  Error failure_;
};

// A file created (with its missing parent directories, mode 0755), mode 0644,
// and written through the buffer. It is written as a temporary file
// beside its name (".NAME.XXXXXX") and renamed over the name only once it is
// complete and closed, so the name holds either the previous file, untouched,
// or the whole new one: never a part. A regular file already there, or named
// by a link there, is replaced with its permissions; anything else there (a
// device, a pipe) is written as it is. A temporary file left when this is
// destroyed is removed, and while it is there it is in the process's
// registry, for a signal that ends the process to remove.
class OutputFile : public OutputStream {
 public:
  OutputFile(const OutputFileWording& wording, const Process& process)
      : OutputStream(wording), temporaries_(process.temporaries) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override;

  Error Open(std::string_view path);
  // Closes the file and puts it in place under its name.
  Error Close();

 private:
  // 0, or the errno of the failure.
  int OpenTemporary(const std::string& finalPath, unsigned mode);
  int CreateTemporary(const std::string& finalPath, unsigned mode);
  void RemoveTemporary();
  Error PutInPlace();

  std::string finalPath_;  // where the file goes: the file a link names
  std::string temporary_;  // empty when written in place
  TemporaryFiles* temporaries_;
};

// The whole life of one output file: opened, `writeBody(OutputFile&)`
// appending its contents (a failure to write them surfaces at the flush),
// flushed, closed and put in place; the first failure is returned, and then the
// name holds what it held before.
template <typename WriteBody>
Error WriteOutputFile(std::string_view path, const OutputFileWording& wording, const Process& process,
                      WriteBody&& writeBody) {
  OutputFile file(wording, process);
  if (Error error = file.Open(path)) return error;
  writeBody(file);
  if (Error error = file.Flush()) return error;
  return file.Close();
}

// The same for an output its lines call `kind` throughout ("HdrHistogram
// log"): "create <kind> dir for", "open <kind>", "write <kind>", and so on.
template <typename WriteBody>
Error WriteOutputFileOfKind(std::string_view path, std::string_view kind, const Process& process,
                            WriteBody&& writeBody) {
  const std::string name(kind);
  const std::string createDir = "create " + name + " dir for", open = "open " + name, write = "write " + name,
                    flush = "flush " + name, close = "close " + name;
  return WriteOutputFile(path, OutputFileWording{createDir, open, write, flush, close}, process,
                         std::forward<WriteBody>(writeBody));
}

// Creates `directory` and its missing parents with mode 0755; an existing
// directory is fine. The cause names the directory that could not be made.
Error MakeDirectories(std::string_view directory);

}  // namespace latencylog
