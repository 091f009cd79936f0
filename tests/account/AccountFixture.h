// What the account tests share: private storage and configuration folders, a scripted sign-in
// server on loopback that TESSARON_SIGNIN points at, token makers and a way to wait for a
// request's done function on this (the "main") thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "account/AccountFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/BuildSettings.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Json.h"
#include "util/TaskQueue.h"

namespace accounttest {

inline double Now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

inline std::string Base64Url(const std::string& text) {
    return util::Base64(text.data(), text.size(), true);
}

// A token of three parts whose middle part is the given claims; the signature is not checked.
inline std::string MakeJwt(const std::string& claims) {
    return Base64Url("{\"alg\":\"RS256\",\"kid\":\"k1\"}") + "." + Base64Url(claims) + ".c2lnbmF0dXJl";
}

// Permission bits of a file, -1 when missing.
inline int Mode(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 0777);
}

// Whether only the owner may read the file: its mode on Linux; on Windows the user's own
// profile folder it lies in keeps others out, so the file need only be there.
inline bool OwnerOnly(const std::string& path) {
#ifdef _WIN32
    return testsupport::Exists(path);
#else
    return Mode(path) == 0600;
#endif
}

// Runs main-thread tasks until done has had its answer.
inline std::string Await(const std::function<void(std::function<void(std::string)>)>& call) {
    auto result = std::make_shared<std::string>();
    auto done = std::make_shared<bool>(false);
    call([result, done](std::string error) {
        *result = std::move(error);
        *done = true;
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        RunMainThreadTasks();
        return *done;
    }));
    return *result;
}

class AccountFixture : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = testsupport::MakeTempDir();
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        unsetenv("TESSARON_ACCOUNT");
        util::DataDir();  // so tests can place a file there themselves
        server_ =
            std::make_unique<testsupport::LoopbackServer>([this](const testsupport::HttpRequest& request) {
                std::function<testsupport::Script(const testsupport::HttpRequest&)> answer;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    answer = answer_;
                }
                if (!answer) return testsupport::Script(testsupport::HttpReply{404, "{}"});
                return answer(request);
            });
        base_ = server_->Url("");
        setenv("TESSARON_SIGNIN", base_.c_str(), 1);
    }
    void TearDown() override {
        server_.reset();
        unsetenv("TESSARON_SIGNIN");
        unsetenv("TESSARON_ACCOUNT");
        unsetenv("XDG_CONFIG_HOME");
        testsupport::RemoveTree(config_);
    }

    void Answer(std::function<testsupport::Script(const testsupport::HttpRequest&)> answer) {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = std::move(answer);
    }
    // Every request gets this status and body.
    void AnswerAll(int status, const std::string& body) {
        Answer([status, body](const testsupport::HttpRequest&) {
            return testsupport::HttpReply{status, body};
        });
    }

    // Claims of an ID token this server would issue for this client.
    std::string IdClaims(const std::string& aud = "") const {
        return "{\"iss\":" + util::JsonQuote(base_ + "/") +
               ",\"aud\":" + (aud.empty() ? util::JsonQuote(util::build::kClientId) : aud) +
               ",\"sub\":\"auth0|0123456789abcdef01234567\",\"name\":\"Ann Example\",\"nickname\":\"ann\","
               "\"email\":\"ann@example.com\",\"iat\":1,\"exp\":2}";
    }
    static std::string TokenAnswer(const std::string& idToken, const std::string& access = "",
                                   const std::string& refresh = "refresh-1", int expiresIn = 86400) {
        return "{\"access_token\":" + util::JsonQuote(access.empty() ? MakeJwt("{\"sub\":\"a\"}") : access) +
               ",\"refresh_token\":" + util::JsonQuote(refresh) +
               ",\"id_token\":" + util::JsonQuote(idToken) +
               ",\"token_type\":\"Bearer\",\"expires_in\":" + std::to_string(expiresIn) + "}";
    }
    std::string GoodTokenAnswer() const { return TokenAnswer(MakeJwt(IdClaims())); }

    std::string AccountPath() const { return storage_.Home() + "/Tessaron/account.json"; }
    std::string KeyPath() const { return config_ + "/Tessaron/token.key"; }

    testsupport::TempStorage storage_;
    std::string config_;
    std::string base_;
    std::unique_ptr<testsupport::LoopbackServer> server_;
    std::mutex lock_;
    std::function<testsupport::Script(const testsupport::HttpRequest&)> answer_;
};

}  // namespace accounttest
