/*
 * Delivers mail either by writing each one as a private .eml file in a folder, or by piping it to
 * a sendmail-style command. The Outbox constructor splits the command with SplitCommand, and a
 * non-empty result creates a Sender. The Sender's thread takes mails one at a time from a bounded
 * queue, spawns the command without a shell, writes the mail to its standard input and waits for
 * it under a deadline. Send only queues, so the caller learns nothing beyond a full or stopping
 * queue; each outcome goes to the log. Destroying the Sender drops what is still queued and joins
 * its thread.
 */
#include "server/signin/Outbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "server/common/ServerLog.h"
#include "util/Encoding.h"
#include "util/Files.h"

extern char** environ;

namespace signin {

namespace {

// Past 64 waiting mails Queue refuses, so a slow or stuck command holds memory bounded instead of
// letting the queue grow.
constexpr size_t kMaxQueued = 64;

// Two lowercase hex digits per random byte, high nibble first: 8 bytes give 16 characters. Returns
// empty when the random source fails, which Send treats as a failure.
std::string RandomHex(int bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string raw(static_cast<size_t>(bytes), '\0');
    if (util::RandomBytes(raw.data(), bytes) != 0) return {};
    std::string hex;
    for (unsigned char c : raw) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Header lines end in CRLF, and a blank line separates them from the text. The To header is where
// a command run as "sendmail -t" finds the recipient.
std::string Message(const std::string& to, const std::string& subject, const std::string& text) {
    return "To: " + to + "\r\nSubject: " + subject + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           text;
}

}  // namespace

// Quotes of either kind group characters, blanks included, into one word and are themselves
// dropped. A quote starts a word even when nothing is inside it, and there are no backslash
// escapes. Example: a 'b c' "" gives a, "b c" and an empty word, while ab'c d' gives "abc d". An
// unclosed quote gives an empty vector, and so does blank-only text.
std::vector<std::string> SplitCommand(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (char c : command) {
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote) return {};
    if (inWord) words.push_back(word);
    return words;
}

// The thread that runs the command once per mail, one mail at a time.
class Outbox::Sender {
public:
    Sender(std::vector<std::string> argv, int timeoutSeconds)
        : argv_(std::move(argv)), timeoutSeconds_(timeoutSeconds), thread_([this] { Work(); }) {}
    // Mails still queued are dropped, not sent. A mail already running is finished first, because
    // join waits for Work, which checks stopping_ only between mails, so this can take up to the
    // time-out.
    ~Sender() {
        size_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            dropped = queue_.size();
            queue_.clear();
        }
        wake_.notify_all();
        thread_.join();
        if (dropped > 0) server::LogLine("mail: " + std::to_string(dropped) + " mails not sent at the stop");
    }

    // Returns false once stopping or with 64 mails waiting. The mail is then lost, and only the
    // return value tells the caller.
    bool Queue(std::string mail, std::string about) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || queue_.size() >= kMaxQueued) return false;
            queue_.push_back({std::move(mail), std::move(about)});
        }
        wake_.notify_one();
        return true;
    }

private:
    struct Mail {
        std::string text, about;
    };

    void Work() {
        // A command that exits before reading its input must not end the server with SIGPIPE:
        // blocked on this thread, the write fails with EPIPE instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (;;) {
            Mail mail;
            {
                std::unique_lock lock(mutex_);
                // The predicate covers spurious wake-ups. Stopping is checked before taking a
                // mail, so the thread ends without touching the queue.
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                mail = std::move(queue_.front());
                queue_.pop_front();
            }
            // The command runs outside the lock, so Queue and the destructor are not held up while
            // it works.
            const std::string why = Run(mail.text);
            const std::string what = mail.about.empty() ? "a mail" : "the mail for " + mail.about;
            if (why.empty()) {
                server::LogLine("mail: " + what + " handed to " + argv_[0]);
            } else {
                server::LogLine("mail: " + what + " was not sent: " + why);
            }
        }
    }

    // Empty when the command took the mail and exited 0, else why not.
    std::string Run(const std::string& mail) {
        int in[2];
        // O_CLOEXEC keeps both ends out of commands spawned by other threads. dup2 gives this
        // child a copy of the read end as descriptor 0 without the flag.
        if (pipe2(in, O_CLOEXEC) != 0) return std::string("no pipe: ") + strerror(errno);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        // What the command says goes to the server's log.
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
        // Nothing else of the server: its sockets stay its own.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        // The child inherits this thread's mask, which blocks SIGPIPE. An empty mask gives the
        // command ordinary signal handling.
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> argv;
        // data() is writable since C++17, and argv_ outlives the spawn, so these pointers stay
        // valid for posix_spawnp.
        for (std::string& argument : argv_) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The parent's copy of the read end closes at once. Once the child exits, a write then
        // fails with EPIPE instead of waiting.
        close(in[0]);
        if (spawned != 0) {
            close(in[1]);
            return "cannot run " + argv_[0] + ": " + strerror(spawned);
        }
        // A mail is a few kilobytes, well inside a pipe's buffer: the write does not wait for the command.
        size_t written = 0;
        // EINTR is retried. Any other error or a zero-byte write ends the loop with written short,
        // which matters only if the command still exits 0.
        while (written < mail.size()) {
            const ssize_t n = write(in[1], mail.data() + written, mail.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        // Closing the write end gives the command its end of input.
        close(in[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
        int status = 0;
        // Polled every 20 ms instead of a blocking waitpid, so the deadline can be checked. With
        // 30 seconds that is about 1500 polls at most.
        for (;;) {
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid) break;
            if (ended < 0 && errno != EINTR) return std::string("lost the command: ") + strerror(errno);
            if (std::chrono::steady_clock::now() >= deadline) {
                // After SIGKILL, a blocking waitpid reaps the child so that no zombie is left.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return "no answer within " + std::to_string(timeoutSeconds_) + " s";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            if (written < mail.size()) return argv_[0] + " did not read the whole mail";
            return "";
        }
        if (WIFEXITED(status)) return argv_[0] + " exited with status " + std::to_string(WEXITSTATUS(status));
        return argv_[0] + " ended by signal " + std::to_string(WTERMSIG(status));
    }

    std::vector<std::string> argv_;
    int timeoutSeconds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Mail> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything it uses exists
};

// A command that splits to nothing (empty, blank, or with an unbalanced quote) leaves sender_
// null, and mails go to the folder.
Outbox::Outbox(std::string folder, std::string command, int timeoutSeconds) : folder_(std::move(folder)) {
    std::vector<std::string> argv = SplitCommand(command);
    if (!argv.empty()) sender_ = std::make_unique<Sender>(std::move(argv), timeoutSeconds);
}

Outbox::~Outbox() = default;

bool Outbox::Send(const std::string& to, const std::string& subject, const std::string& text,
                  const std::string& about) const {
    // With a command, true means only that the mail entered the queue, not that it was delivered.
    if (sender_) return sender_->Queue(Message(to, subject, text), about);
    std::error_code ignored;
    // The folder is made again on every send, with errors ignored; a failure then shows up as the
    // write failing.
    std::filesystem::create_directories(folder_, ignored);
    std::string unique = RandomHex(8);
    if (unique.empty()) return false;
    // Time first, so a listing shows the mails in the order they were written.
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // Names look like <milliseconds>-<16 hex digits>.eml. The random part keeps two mails from the
    // same millisecond apart.
    std::string path = folder_ + "/" + std::to_string(ms) + "-" + unique + ".eml";
    const std::string mail = Message(to, subject, text);
    // The link in it is as good as a password for a day.
    return util::WritePrivateFile(path, mail.data(), mail.size());
}

}  // namespace signin
