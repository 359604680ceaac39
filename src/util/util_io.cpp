// Line input from files, decompressor pipes, standard input and memory, and
// the spawning of helper programs.
#include "util/util_io.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/failure.hpp"
#include "util/util_parallel.hpp"

extern char** environ;

namespace Util {

namespace {

std::string sys_message(const std::string& name, int err) {
  return name + ": " + std::strerror(err);
}

// Bytes whose new room is left untouched, mapped apart from the heap: the
// pages that no read reaches cost nothing, and a buffer given up goes back
// to the system at once rather than staying in the heap.
class RawBuffer {
 public:
  explicit RawBuffer(size_t n) : p_(map(n)), n_(n) {}
  ~RawBuffer() { munmap(p_, n_); }
  RawBuffer(const RawBuffer&) = delete;
  RawBuffer& operator=(const RawBuffer&) = delete;
  char* data() { return p_; }
  size_t size() const { return n_; }
  char& operator[](size_t i) { return p_[i]; }
  // n bytes, the first `keep` of them kept.
  void grow(size_t n, size_t keep) {
    char* q = map(n);
    if (keep > 0) std::memcpy(q, p_, keep);
    munmap(p_, n_);
    p_ = q;
    n_ = n;
  }

 private:
  static char* map(size_t n) {
    void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(m);
  }
  char* p_;
  size_t n_;
};

// Line reader over a file descriptor with one growing buffer.
class FdChannel : public InChannel {
 public:
  FdChannel(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {
    struct stat st;
    if (owned_ && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      const off_t at = lseek(fd_, 0, SEEK_CUR);
      if (at >= 0) {
        regular_ = true;
        off_ = at;
      }
    }
  }
  ~FdChannel() override {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }

  bool read_line(std::string_view& line) override {
    for (;;) {
      const char* b = buf_.data() + pos_;
      const char* nl = static_cast<const char*>(std::memchr(b, '\n', end_ - pos_));
      if (nl) {
        line = std::string_view(b, nl - b);
        pos_ = (nl - buf_.data()) + 1;
        return true;
      }
      if (eof_) {
        if (pos_ == end_) return false;
        line = std::string_view(b, end_ - pos_);
        pos_ = end_;
        return true;
      }
      fill();
    }
  }

  bool read_lines(std::string_view& text, size_t want) override {
    want = std::max<size_t>(want, 1);
    size_t need = want;  // bytes to have in the buffer before looking
    for (;;) {
      const size_t avail = end_ - pos_;
      if (eof_ && avail > 0 && buf_[end_ - 1] != '\n') {
        // The last line gets its newline.
        if (end_ == buf_.size()) buf_.grow(buf_.size() + 1, end_);
        buf_[end_++] = '\n';
        continue;
      }
      if (avail >= need || eof_) {
        if (avail == 0) return false;
        const char* b = buf_.data() + pos_;
        const size_t span = std::min(avail, want);
        const char* nl = static_cast<const char*>(memrchr(b, '\n', span));
        if (!nl && avail > span)
          nl = static_cast<const char*>(std::memchr(b + span, '\n', avail - span));
        if (nl) {
          text = std::string_view(b, static_cast<size_t>(nl - b) + 1);
          pos_ += text.size();
          return true;
        }
        // One line longer than the text asked for: twice as much, so that
        // a long line costs a few rounds, not one per read.
        need = avail * 2;
      }
      if (pos_ > 0) compact();
      if (buf_.size() < need) buf_.grow(std::max(need, buf_.size() * 2), end_);
      fill();
    }
  }

  // Reads what is left so that a writer at the other end can finish.
  void drain() {
    while (!eof_) {
      pos_ = end_ = 0;
      fill();
    }
  }
  int fd() const { return fd_; }
  void release() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void compact() {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }

  void fill() {
    if (pos_ > 0) compact();
    if (end_ == buf_.size()) buf_.grow(buf_.size() * 2, end_);
    if (regular_) {
      fill_at_offset();
      return;
    }
    for (;;) {
      ssize_t r = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw vorel::SysError(sys_message(name_, errno));
      if (r == 0) eof_ = true;
      end_ += static_cast<size_t>(r);
      return;
    }
  }

  // A file on disk is read at the offset kept here, a large read in slices
  // on the threads: copying from the page cache is the largest part of
  // reading a file that is already there. What was read is the file's bytes
  // up to the first slice that came back short, so a file that shrinks or
  // grows meanwhile is read as a stream would read it.
  void fill_at_offset() {
    constexpr size_t kSlice = size_t{1} << 20;
    const size_t room = buf_.size() - end_;
    const int64_t slices =
        Util::num_threads() > 1 ? static_cast<int64_t>(std::min<size_t>(room / kSlice, 64)) : 1;
    std::vector<ssize_t> got(static_cast<size_t>(std::max<int64_t>(slices, 1)));
    auto slice = [&](int64_t k) {
      const size_t from = slices > 1 ? static_cast<size_t>(k) * kSlice : 0;
      const size_t len = slices > 1 && k + 1 < slices ? kSlice : room - from;
      size_t done = 0;
      while (done < len) {
        ssize_t r = ::pread(fd_, buf_.data() + end_ + from + done, len - done,
                            off_ + static_cast<off_t>(from + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          got[k] = -errno;
          return;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
      }
      got[k] = static_cast<ssize_t>(done);
    };
    if (slices > 1)
      Util::parallel_tasks(slices, slice);
    else
      slice(0);
    size_t total = 0;
    for (int64_t k = 0; k < static_cast<int64_t>(got.size()); ++k) {
      if (got[k] < 0) throw vorel::SysError(sys_message(name_, static_cast<int>(-got[k])));
      total += static_cast<size_t>(got[k]);
      const size_t len =
          slices > 1 && k + 1 < slices ? kSlice : room - static_cast<size_t>(k) * kSlice;
      if (static_cast<size_t>(got[k]) < len) break;
    }
    if (total == 0) eof_ = true;
    end_ += total;
    off_ += static_cast<off_t>(total);
  }

  int fd_;
  std::string name_;
  bool owned_;
  RawBuffer buf_{size_t{1} << 20};
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  bool regular_ = false;
  off_t off_ = 0;
};

// Output of a decompressor started for one file.
class PipeChannel : public FdChannel {
 public:
  PipeChannel(int fd, std::string file, std::string prog, pid_t pid, int spawn_err)
      : FdChannel(fd, file, true),
        file_(std::move(file)),
        prog_(std::move(prog)),
        pid_(pid),
        spawn_err_(spawn_err) {}
  ~PipeChannel() override {
    if (pid_ > 0) {
      release();
      int st;
      waitpid(pid_, &st, 0);
    }
  }

  // Waits for the child; a decompressor that failed fails the run.
  void finish() {
    if (spawn_err_) {
      pid_ = -1;
      vorel::fail("cannot start " + prog_ + " to read " + file_ + ": " + std::strerror(spawn_err_));
    }
    drain();
    release();
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return;
    std::string how = WIFEXITED(st) ? "exit status " + std::to_string(WEXITSTATUS(st))
                                    : "signal " + std::to_string(WTERMSIG(st));
    vorel::fail(prog_ + " failed on " + file_ + " (" + how + "): the input is incomplete");
  }

 private:
  std::string file_, prog_;
  pid_t pid_;
  int spawn_err_;
};

class BufferChannel : public InChannel {
 public:
  explicit BufferChannel(std::shared_ptr<const std::string> t) : t_(std::move(t)) {}
  bool read_lines(std::string_view& text, size_t want) override {
    const size_t n = t_->size();
    if (pos_ >= n) return false;
    const char* b = t_->data() + pos_;
    size_t len = n - pos_;
    if (len > want) {
      const size_t from = std::max<size_t>(want, 1) - 1;
      const void* nl = std::memchr(b + from, '\n', len - from);
      if (nl) len = static_cast<size_t>(static_cast<const char*>(nl) - b) + 1;
    }
    if (b[len - 1] != '\n') {
      // The rest of the text, whose last line lacks its newline: a copy
      // with one.
      last_.assign(b, len);
      last_.push_back('\n');
      pos_ += len;
      text = last_;
      return true;
    }
    text = std::string_view(b, len);
    pos_ += len;
    return true;
  }
  bool read_line(std::string_view& line) override {
    const size_t n = t_->size();
    if (pos_ >= n) return false;
    const char* b = t_->data() + pos_;
    const char* nl = static_cast<const char*>(std::memchr(b, '\n', n - pos_));
    size_t len = nl ? static_cast<size_t>(nl - b) : n - pos_;
    line = std::string_view(b, len);
    pos_ += len + 1;
    return true;
  }

 private:
  std::shared_ptr<const std::string> t_;
  size_t pos_ = 0;
  std::string last_;
};

std::unique_ptr<InChannel> spawn_decompressor(const std::string& name,
                                              std::vector<std::string> argv) {
  int p[2];
  if (pipe(p) != 0) throw vorel::SysError(sys_message(name, errno));
  fcntl(p[0], F_SETFD, FD_CLOEXEC);
  pid_t pid = -1;
  int err = spawn_program(argv, p[1], pid);
  ::close(p[1]);
  if (err != 0) pid = -1;
  return std::make_unique<PipeChannel>(p[0], name, argv[0], pid, err);
}

}  // namespace

bool InChannel::read_lines(std::string_view& text, size_t want) {
  lines_.clear();
  std::string_view line;
  while (lines_.size() < want && read_line(line)) {
    lines_.append(line);
    lines_.push_back('\n');
  }
  text = lines_;
  return !lines_.empty();
}

int spawn_program(std::vector<std::string> argv, int out_fd, pid_t& pid) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_addclose(&fa, out_fd);
  }
  // The child gets the default SIGPIPE action whatever this process does.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&at, &def);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF);
  // Whatever the child writes must come after what we have written.
  std::fflush(stdout);
  std::fflush(stderr);
  pid = -1;
  int err = posix_spawnp(&pid, args[0], &fa, &at, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  return err;
}

bool suffix_of(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::unique_ptr<InChannel> my_open_in(const std::string& name) {
  if (name == "-") return std::make_unique<FdChannel>(0, "-", false);
  if (suffix_of(name, ".Z")) return spawn_decompressor(name, {"zcat", name});
  if (suffix_of(name, ".gz")) return spawn_decompressor(name, {"gunzip", "-c", name});
  if (suffix_of(name, ".bz2")) return spawn_decompressor(name, {"bzcat", name});
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw vorel::SysError(sys_message(name, errno));
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw vorel::SysError(sys_message(name, EISDIR));
  }
  return std::make_unique<FdChannel>(fd, name, true);
}

void my_close_in(const std::string& name, std::unique_ptr<InChannel> ch) {
  (void)name;
  if (auto* p = dynamic_cast<PipeChannel*>(ch.get())) p->finish();
  ch.reset();
}

std::unique_ptr<InChannel> open_buffer(std::shared_ptr<const std::string> text) {
  return std::make_unique<BufferChannel>(std::move(text));
}

std::unique_ptr<InChannel> open_string(std::string text) {
  return open_buffer(std::make_shared<const std::string>(std::move(text)));
}

std::optional<std::string> maybe_read_line(InChannel& ch) {
  std::string_view l;
  if (!ch.read_line(l)) return std::nullopt;
  return std::string(l);
}

}  // namespace Util
