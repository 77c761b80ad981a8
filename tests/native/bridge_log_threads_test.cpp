// The bridge's log written by several threads at once, as the poll threads
// and the host's thread write it, with a writer thread of its own: every
// event is written or counted among those the full queue turned away, the
// file's lines come in the order of their stamps, each thread's in its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_log.h"

namespace mb = ostrel::bridge;

namespace {

// Stamps count up; the file is one string behind a lock of the test's own
// (the log writes it on its writer thread only, which the race detector checks).
class CountingFiles final : public mb::LogFileSystem {
 public:
  std::atomic<int> stamps{0};
  std::string text;
  std::string Timestamp() override {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%08d", ++stamps);
    return stamp;
  }
  std::uint64_t SizeOf(const std::string&) override { return text.size(); }
  bool Append(const std::string&, const std::string& more) override {
    text += more;
    return true;
  }
  bool Replace(const std::string&, const std::string&) override { return false; }
};

// Two mutexes and a writer thread that drains the log when woken.
class ThreadSync final : public mb::LogSync {
 public:
  void Lock(mb::LogLock lock) noexcept override { Of(lock).lock(); }
  bool TryLock(mb::LogLock lock) noexcept override { return Of(lock).try_lock(); }
  void Unlock(mb::LogLock lock) noexcept override { Of(lock).unlock(); }
  void Wake() noexcept override {
    {
      const std::lock_guard<std::mutex> hold(wakeLock_);
      woken_ = true;
    }
    wake_.notify_one();
  }

  void Serve(mb::BridgeLog& log) {
    writer_ = std::thread([this, &log] {
      std::unique_lock<std::mutex> hold(wakeLock_);
      while (!stop_) {
        wake_.wait(hold, [this] { return woken_ || stop_; });
        woken_ = false;
        hold.unlock();
        log.WriteQueued();
        hold.lock();
      }
    });
  }
  void Stop() {
    {
      const std::lock_guard<std::mutex> hold(wakeLock_);
      stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }

 private:
  std::mutex& Of(mb::LogLock lock) { return lock == mb::LogLock::Queue ? queue_ : writing_; }
  std::mutex queue_, writing_, wakeLock_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stop_ = false;
  std::thread writer_;
};

constexpr int kWriters = 9;  // eight poll threads and the host's
constexpr int kEventsEach = 1000;
// Poll threads write now and then; these write in bursts, fast enough to
// fill the queue at times.
constexpr int kBurst = 10;
constexpr auto kBetweenBursts = std::chrono::milliseconds(1);

TEST(BridgeLogThreads, EveryEventIsWrittenOrCountedInTheOrderOfItsStamp) {
  CountingFiles files;
  ThreadSync sync;
  mb::BridgeLog log(files, sync);
  log.Open("bridge.log");
  sync.Serve(log);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&log, w] {
      for (int k = 0; k < kEventsEach; ++k) {
        log.Write("PLC" + std::to_string(w) + " event " + std::to_string(k));
        if (k % kBurst == 0) std::this_thread::sleep_for(kBetweenBursts);
      }
      log.Flush();
    });
  }
  for (std::thread& writer : writers) writer.join();
  while (log.HasQueued()) std::this_thread::yield();
  sync.Stop();
  log.WriteAllNow();

  std::istringstream in(files.text);
  int lines = 0, lastStamp = 0, dropped = 0;
  std::vector<int> next(kWriters, 0), arrivedFrom(kWriters, 0);
  for (std::string line; std::getline(in, line); ++lines) {
    int stamp = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%8d", &stamp), 1) << "line " << lines << ": " << line;
    EXPECT_GE(stamp, lastStamp) << "line " << lines << ": " << line;  // a count of lost events shares the next one's
    lastStamp = stamp;
    int w = 0, k = 0, count = 0;
    if (std::sscanf(line.c_str() + 9, "PLC%d event %d", &w, &k) == 2) {
      ASSERT_LT(w, kWriters);
      EXPECT_GE(k, next[w]) << "each writer's events in its own order";
      next[w] = k + 1;
      ++arrivedFrom[w];
    } else if (std::sscanf(line.c_str() + 9, "(%d events were not logged", &count) == 1) {
      dropped += count;
    } else {
      ADD_FAILURE() << line;
    }
  }
  int arrived = 0;
  for (int n : arrivedFrom) arrived += n;
  EXPECT_EQ(arrived + dropped, kWriters * kEventsEach) << "every event written or counted";
  std::printf("%d lines, %d events counted as not logged\n", lines, dropped);
}

}  // namespace
