#pragma once

#include "net/TokenStore.h"

namespace zelvo::test {

// The token store of a client process that a test starts with a token handed over by the test
// (in the environment, never on the command line): it only ever answers that token.
class FixedTokenStore : public TokenStore {
public:
    explicit FixedTokenStore(QString token) : m_token(std::move(token)) {}
    // A named copy: g++ 12 moves a member named in co_return, which empties it after one call.
    QCoro::Task<std::optional<QString>> accessToken() override {
        std::optional<QString> copy = m_token;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> refreshToken() override { co_return std::nullopt; }
    QCoro::Task<void> renew(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> reject() override { co_return; }

private:
    QString m_token;
};

} // namespace zelvo::test
