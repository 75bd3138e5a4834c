#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "latencylog/error.h"
#include "latencylog/io/progress.h"
#include "latencylog/read/event.h"
#include "latencylog/summary/summary.h"

namespace latencylog {

class FoldedMessages;

// Groups events into per-message records as they come. Memory grows with the
// number of messages, never with the number of events, and no event allocates
// unless it brings a new message or string.
class MessageFold {
 public:
  MessageFold();
  MessageFold(MessageFold&&) noexcept;
  MessageFold& operator=(MessageFold&&) noexcept;
  ~MessageFold();

  // Ignores events that are not business events. `input` numbers the log the
  // event was read from: a message's file name is the first one of the lowest
  // input that gives one, its body size the last one of the highest, so that
  // the messages do not depend on how the inputs' lines were interleaved.
  void Add(const Event& event, std::size_t input = 0);

  // How many messages it holds so far.
  std::size_t size() const;

  // Calls visit(summary) for each message so far whose timestamps `keep`
  // admits, in the order Finish gives, until visit returns a failure, which is
  // then returned. The fold goes on afterwards.
  Error ForEachKept(const std::function<bool(const TimestampTable&)>& keep,
                    const std::function<Error(const Summary&)>& visit);

  // The messages sorted by From, To, MessageID, MessageType.
  FoldedMessages Finish() &&;

 private:
  friend class FoldedMessages;
  class State;
  std::unique_ptr<State> state_;
};

// The folded messages of a run, sorted, each made into its completed Summary
// only when asked for: memory holds about a third of what the summaries would,
// however often they are walked. What every writer walks.
class FoldedMessages {
 public:
  FoldedMessages();
  FoldedMessages(FoldedMessages&&) noexcept;
  FoldedMessages& operator=(FoldedMessages&&) noexcept;
  ~FoldedMessages();

  std::size_t size() const;

  // The summary of message `i` written into `summary`, reusing the memory its strings hold.
  void Fill(std::size_t i, Summary& summary) const;

 private:
  friend class MessageFold;
  explicit FoldedMessages(std::unique_ptr<MessageFold::State> state);
  std::unique_ptr<MessageFold::State> state_;
};

// Calls visit(summary) for each message's summary in order, until it returns
// a failure, which is then returned. One Summary is reused for all.
template <typename Visit>
Error ForEachSummary(const FoldedMessages& messages, Visit&& visit) {
  Summary summary;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages.Fill(i, summary);
    if (Error error = visit(static_cast<const Summary&>(summary))) return error;
  }
  return Error();
}

// Reads the raw logs at `paths` and folds every business event into its
// message, never holding the events; on failure no messages. The reading and
// the messages so far are told to `progress`, where there is one.
Error SummarizeEvents(const std::vector<std::string>& paths, Progress* progress, FoldedMessages* messages);

}  // namespace latencylog
