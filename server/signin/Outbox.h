// Outgoing mail: handed to a sendmail-compatible command ("/usr/sbin/sendmail -t -i", which
// every Debian mail server provides) or, without one, kept as files in a folder that an operator
// or a developer reads. The command runs without a shell, on a thread of its own and under a
// time-out: the request that sends a mail never waits for it, and never learns whether it went
// (a failure is logged).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace signin {

// "program arg 'an arg' \"another\"" as the arguments a shell would give, without expansions;
// empty for an unbalanced quote.
std::vector<std::string> SplitCommand(const std::string& command);

class Outbox {
public:
    // command empty: mails go to folder; else to the command's standard input.
    explicit Outbox(std::string folder, std::string command = {}, int timeoutSeconds = 30);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Writes one mail as its own .eml file, or queues it for the command; false when it could
    // not be written or queued. about names the mail in the log (a user's sub, never an address).
    bool Send(const std::string& to, const std::string& subject, const std::string& text,
              const std::string& about = {}) const;
    const std::string& Folder() const { return folder_; }

    class Sender;  // Outbox.cpp

private:
    std::string folder_;
    std::unique_ptr<Sender> sender_;
};

}  // namespace signin
