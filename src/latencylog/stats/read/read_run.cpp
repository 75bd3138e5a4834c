#include "latencylog/stats/read/read_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "latencylog/memory/huge_pages.h"
#include "latencylog/read/line_reader.h"
#include "latencylog/stats/read/message_identities.h"
#include "latencylog/stats/read/summary_file_reader.h"
#include "latencylog/stats/threads/ordered_work.h"

namespace latencylog {

namespace {

constexpr std::string_view kKind = SummaryFileReader::kKind;

// The bytes of the inputs that are regular files, as stored.
uint64_t StoredBytes(const std::vector<std::string>& paths) {
  uint64_t bytes = 0;
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) bytes += static_cast<uint64_t>(info.st_size);
  }
  return bytes;
}

// Room for as many messages as `storedBytes` hold at the bytes per message of
// the first lines read, and a fifth more: filled a huge page at a time, with
// none of the copies growing arrays make.
void Reserve(uint64_t storedBytes, uint64_t firstBytes, uint64_t firstMessages, RunStatsBuilder& builder,
             MessageIdentities& identities) {
  const double perMessage = static_cast<double>(firstBytes) / static_cast<double>(firstMessages);
  const auto messages = static_cast<std::size_t>(static_cast<double>(storedBytes) / perMessage * 1.2);
  builder.Reserve(messages);
  identities.Reserve(messages);
}

// One plain file is refused a repeat by its order, where it holds, and read
// again where it does not; any other inputs by each identity. A stream could
// not be read again.
MessageIdentities::Keep KeepFor(const std::vector<std::string>& paths) {
  struct stat info {};
  const bool plainFile = paths.size() == 1 && paths[0] != SummaryFileReader::kStandardInputPath &&
                         ::stat(paths[0].c_str(), &info) == 0 && S_ISREG(info.st_mode);
  return plainFile ? MessageIdentities::Keep::kOrder : MessageIdentities::Keep::kEach;
}

// Each identity of the inputs read again, on one thread: for one file whose
// order could not rule a repeat out.
Error FindRepeatReadingAgain(const std::vector<std::string>& paths, const std::vector<std::string>& names) {
  SummaryFileReader reader(nullptr);
  MessageIdentities identities;
  for (uint32_t input = 0; input < paths.size(); ++input) {
    if (Error error = reader.ForEachRecord(paths[input], [&](const StatsRecord& record, uint64_t line, std::size_t) {
          identities.Note(record, input, line);
          return Error();
        })) {
      return error;
    }
  }
  return identities.FindRepeat(names);
}

Error FindRepeat(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                 MessageIdentities& identities) {
  if (identities.keep() == MessageIdentities::Keep::kEach) return identities.FindRepeat(names);
  return identities.InOrder() ? Error() : FindRepeatReadingAgain(paths, names);
}

// The lines whose bytes per message one thread reserves by: about as many as a chunk of the chunked reading holds.
constexpr uint64_t kFirstMessages = 1000;

Error ReadOnOneThread(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                      RunStatsBuilder& builder, Progress* progress) {
  SummaryFileReader reader(progress);
  MessageIdentities identities(KeepFor(paths));
  const uint64_t storedBytes = StoredBytes(paths);
  uint64_t firstMessages = 0, firstBytes = 0;
  for (uint32_t input = 0; input < paths.size(); ++input) {
    if (Error error =
            reader.ForEachRecord(paths[input], [&](const StatsRecord& record, uint64_t line, std::size_t bytes) {
              if (firstMessages < kFirstMessages) {
                firstBytes += bytes + 1;
                if (++firstMessages == kFirstMessages)
                  Reserve(storedBytes, firstBytes, firstMessages, builder, identities);
              }
              identities.Note(record, input, line);
              return builder.Add(record);
            })) {
      return error;
    }
  }
  return FindRepeat(paths, names, identities);
}

// What a thread gathers a chunk into, apart from the others; reused from chunk to chunk.
struct Partial {
  Partial(RunStatsBuilder empty, MessageIdentities::Keep keep) : records(std::move(empty)), identities(keep, true) {}
  RunStatsBuilder records;
  MessageIdentities identities;
};

// One chunk of the run, and what its lines gathered.
struct GatheredChunk {
  uint32_t input = 0;
  bool endsInput = false;
  // Where the chunk is a range of a plain file, which the thread that gathers it reads.
  std::shared_ptr<const LineRanges> file;
  uint64_t from = 0, to = 0;
  std::unique_ptr<Partial> partial;
  uint64_t bytes = 0, lines = 0, summaries = 0;
  // The first line that failed, counted within the chunk.
  Error fault;
  uint64_t faultLine = 0;
  bool tooLong = false;
  // What ends the reading after the chunk's lines.
  bool nextTooLong = false;
  Error readFault;
};

// The threads take chunks in turn, gather them apart, and hand them on to be
// added in input order.
class ChunkedReading {
 public:
  ChunkedReading(const std::vector<std::string>& paths, const std::vector<std::string>& names, unsigned threads,
                 std::size_t chunkBytes, RunStatsBuilder& builder, Progress* progress)
      : paths_(paths),
        names_(names),
        inFlight_(std::size_t{2} * threads),
        chunkBytes_(std::max<std::size_t>(chunkBytes, 1)),
        progress_(progress),
        chunks_(threads),
        decoders_(threads),
        reader_(SummaryFileReader::kMaxLineBytes, progress),
        builder_(builder),
        storedBytes_(StoredBytes(paths)),
        identities_(KeepFor(paths)) {}

  Error Run(const Workers& workers) {
    OrderedWork<GatheredChunk> work(inFlight_);
    work_ = &work;
    work.Run(workers, {[this](GatheredChunk& chunk, unsigned worker) { return Take(chunk, worker); },
                       [this](GatheredChunk& chunk, unsigned worker) { Gather(chunk, worker); },
                       [this](GatheredChunk& chunk) { return HandOn(chunk); }});
    if (error_) return error_;
    return FindRepeat(paths_, names_, identities_);
  }

 private:
  // The next chunk of the run, its lines read into the worker's chunk unless
  // it is a range; false once the run is read or has failed.
  bool Take(GatheredChunk& gathered, unsigned worker) {
    if (readAll_) return false;
    std::unique_ptr<Partial> partial = std::move(gathered.partial);
    gathered = {};
    gathered.partial = partial ? std::move(partial) : std::make_unique<Partial>(builder_.Alike(), identities_.keep());
    gathered.partial->records.ForgetGroups();
    gathered.input = input_;
    LineChunk& chunk = chunks_[worker];
    chunk.lines = {};
    if (!open_) {
      const std::string& path = paths_[input_];
      if (Error error = path == SummaryFileReader::kStandardInputPath ? reader_.OpenStandardInput(kKind)
                                                                      : reader_.Open(path, kKind)) {
        gathered.readFault = error;
        readAll_ = true;
        return true;
      }
      open_ = true;
      ranges_ = reader_.Ranges();
      if (ranges_) offset_ = ranges_->first();
    }
    if (ranges_) {
      TakeRange(gathered);
      return true;
    }
    reader_.NextChunk(chunk, chunkBytes_);
    gathered.nextTooLong = chunk.nextTooLong;
    gathered.readFault = chunk.fault;
    if (chunk.nextTooLong || chunk.fault) {
      readAll_ = true;
    } else if (chunk.atEnd) {
      EndInput(gathered);
    }
    return true;
  }

  // A plain file's next range, which the thread that takes it reads.
  void TakeRange(GatheredChunk& gathered) {
    gathered.file = ranges_;
    gathered.from = offset_;
    gathered.to = offset_ = std::min(ranges_->size(), offset_ + chunkBytes_);
    if (progress_) progress_->Read(ranges_->Unread(gathered.from, gathered.to));
    if (offset_ == ranges_->size()) EndInput(gathered);
  }

  void EndInput(GatheredChunk& gathered) {
    gathered.endsInput = true;
    ranges_.reset();
    open_ = false;
    readAll_ = ++input_ == paths_.size();
  }

  void Gather(GatheredChunk& gathered, unsigned worker) {
    LineChunk& chunk = chunks_[worker];
    if (gathered.file) {
      gathered.file->Read(gathered.from, gathered.to, chunk);
      gathered.file.reset();
      gathered.nextTooLong = chunk.nextTooLong;
      gathered.readFault = chunk.fault;
    }
    gathered.bytes = chunk.lines.size();
    ChunkLines lines(chunk.lines, SummaryFileReader::kMaxLineBytes);
    for (std::string_view line;;) {
      if (!lines.Next(&line)) {
        gathered.tooLong = true;
        gathered.faultLine = lines.lineNumber() + 1;
        return;
      }
      if (line.empty()) break;
      StatsRecord record;
      Error fault = decoders_[worker].Decode(line, record);
      if (!fault) {
        gathered.partial->identities.Note(record, gathered.input, lines.lineNumber());
        fault = gathered.partial->records.Add(record);
      }
      if (fault) {
        gathered.fault = fault;
        gathered.faultLine = lines.lineNumber();
        return;
      }
      ++gathered.summaries;
    }
    gathered.lines = lines.lineNumber();
  }

  // Adds the chunk, and leaves some of the memory the next chunks will fill
  // for the threads to fault in while the others decode.
  OrderedWork<GatheredChunk>::Chores HandOn(GatheredChunk& gathered) {
    AddInOrder(gathered);
    const std::size_t ahead = summariesPerChunk_ * inFlight_;
    std::vector<std::span<std::byte>> room = builder_.Ahead(ahead);
    room.push_back(identities_.Ahead(ahead));
    OrderedWork<GatheredChunk>::Chores chores;
    for (const std::span<std::byte> bytes : room) chores.push_back([bytes] { FaultIn(bytes); });
    return chores;
  }

  void AddInOrder(GatheredChunk& gathered) {
    if (gathered.input != addingInput_) {
      addingInput_ = gathered.input;
      lineBase_ = summaries_ = 0;
    }
    const std::string& name = names_[gathered.input];
    const uint64_t faultLine = lineBase_ + gathered.faultLine;
    if (gathered.tooLong) return Fail(LineTooLong(kKind, name, faultLine, SummaryFileReader::kMaxLineBytes));
    if (gathered.fault) return Fail(gathered.fault.In(SummaryFileReader::kReading, name, faultLine));
    if (summariesPerChunk_ == 0 && gathered.summaries > 0) {
      summariesPerChunk_ = gathered.summaries;
      Reserve(storedBytes_, gathered.bytes, gathered.summaries, builder_, identities_);
    }
    builder_.Append(gathered.partial->records);
    identities_.Append(gathered.partial->identities, lineBase_);
    lineBase_ += gathered.lines;
    summaries_ += gathered.summaries;
    if (gathered.nextTooLong) {
      return Fail(LineTooLong(kKind, name, lineBase_ + 1, SummaryFileReader::kMaxLineBytes));
    }
    if (gathered.readFault) return Fail(gathered.readFault);
    if (gathered.endsInput && summaries_ == 0) Fail(SummaryFileReader::NoSummaries(name));
  }

  void Fail(Error error) {
    error_ = std::move(error);
    work_->Stop();
  }

  const std::vector<std::string>& paths_;
  const std::vector<std::string>& names_;
  const std::size_t inFlight_;
  const std::size_t chunkBytes_;
  Progress* const progress_;
  OrderedWork<GatheredChunk>* work_ = nullptr;
  std::vector<LineChunk> chunks_;  // each worker's, which it takes a chunk's lines into
  std::vector<SummaryLineDecoder> decoders_;

  // Taking's own.
  LineReader reader_;
  uint32_t input_ = 0;
  bool open_ = false;
  bool readAll_ = false;
  std::shared_ptr<const LineRanges> ranges_;  // of the input open, where it is read by ranges
  uint64_t offset_ = 0;                       // where its next range starts

  // Handing on's own.
  RunStatsBuilder& builder_;
  const uint64_t storedBytes_;
  MessageIdentities identities_;
  Error error_;
  uint32_t addingInput_ = 0;
  uint64_t lineBase_ = 0, summaries_ = 0;  // of the input being added
  std::size_t summariesPerChunk_ = 0;      // of the first chunk that held any
};

}  // namespace

Error ReadSummaryFiles(const std::vector<std::string>& paths, const std::vector<std::string>& names,
                       const Workers& workers, RunStatsBuilder& builder, Progress* progress, std::size_t chunkBytes) {
  if (workers.threads() == 1) return ReadOnOneThread(paths, names, builder, progress);
  ChunkedReading reading(paths, names, workers.threads(), chunkBytes, builder, progress);
  return reading.Run(workers);
}

}  // namespace latencylog
