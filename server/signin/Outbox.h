// Outgoing mail kept as files: the sign-in server has no mail server of its own, so each mail is
// written whole (atomically) into a folder that a mail transfer agent or an operator picks up.
#pragma once

#include <string>

namespace signin {

class Outbox {
public:
    explicit Outbox(std::string folder);
    // Writes one mail as its own .eml file; false when it could not be written.
    bool Send(const std::string& to, const std::string& subject, const std::string& text) const;
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
};

}  // namespace signin
