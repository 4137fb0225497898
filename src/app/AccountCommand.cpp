/*
 * Runs the command-line login, registration and logout through the cloud client, then confirms
 * each outcome by reading the settings file back. `runAccountCommand` sends logout to `logout()`
 * and both other kinds to `authenticate()`. `authenticate` checks the e-mail and password before
 * any request, starts the client's asynchronous call, and waits in a local event loop until the
 * completion stores a result. Only success prints to standard output; every refusal prints to
 * standard error, or nothing when the stored login does not match, and returns 1.
 */
#include "AccountCommand.h"

#include "cloud/CloudSettings.h"
#include "cloud/VelomarCloudClient.h"
#include "platform/unix/ConsoleOutput.h"
#include "platform/unix/PasswordInput.h"

#include <QEventLoop>

#include <cstdio>

namespace {

// The panel's submit rule: it sends nothing shorter.
constexpr qsizetype minPasswordLength = 6;

void print(std::FILE* stream, const QString& text) {
    writeConsoleLine(stream, text.toUtf8());
}

VelomarCloudClient::Options commandLineOptions() {
    VelomarCloudClient::Options options;
    options.opensRelayLink = false;
    // Standard output is for the outcome; the client's own lines go beside the errors.
    options.log = [](const QString& line) { print(stderr, line); };
    return options;
}

// What the settings file now holds for the account, read back from the file itself.
bool storedLoginIs(const VelomarCloudClient& client, const QString& email, const QString& token) {
    // A missing key reads as an empty string, so after logout an absent key and an empty one both
    // match.
    const CloudSettings stored(client.settingsPath());
    return stored.string(CloudSettings::emailKey).value_or(QString()) == email &&
           stored.string(CloudSettings::tokenKey).value_or(QString()) == token;
}

int logout() {
    VelomarCloudClient client(commandLineOptions());
    client.logout();
    // Logout counts only once the file itself shows no e-mail and no token; otherwise the command
    // returns 1 without a message.
    if (!storedLoginIs(client, QString(), QString()))
        return 1;
    print(stdout, client.statusMessage());
    return 0;
}

int authenticate(const AccountCommand& command) {
    VelomarCloudClient client(commandLineOptions());
    // The relay address is saved before the e-mail check, so a run with an empty e-mail still
    // leaves the new address stored.
    if (command.relayUrl)
        client.saveRelayUrl(*command.relayUrl);
    if (command.email.isEmpty()) {
        print(stderr, QStringLiteral("请输入邮箱账号"));
        return 1;
    }
    const std::optional<QString> password = readPassword(QStringLiteral("密码: "));
    // A failed read and a short password get the same message; size counts UTF-16 units, so five
    // characters fail and six pass.
    if (!password || password->size() < minPasswordLength) {
        print(stderr, QStringLiteral("密码至少 6 位"));
        return 1;
    }

    const bool registration = command.kind == AccountCommand::Kind::registration;
    std::optional<CloudAccountResult> result;
    QEventLoop loop;
    const auto done = [&](const CloudAccountResult& outcome) {
        result = outcome;
        loop.quit();
    };
    if (registration)
        client.registerAccount(command.email, *password, done);
    else
        client.login(command.email, *password, done);
    // The completion may already have run inside the call; quit() before exec() would not stop a
    // loop started afterwards, so exec() is skipped then.
    if (!result)
        loop.exec();

    if (!result->isSuccess()) {
        print(stderr, result->error().message);
        return 1;
    }
    // A success reply is not enough: the client's e-mail and token must also be what the settings
    // file holds now.
    if (!storedLoginIs(client, client.userEmail(), client.token()))
        return 1;
    print(stdout, (registration ? QStringLiteral("注册成功并已登录: ") : QStringLiteral("登录成功: ")) +
                      result->email());
    return 0;
}

} // namespace

int runAccountCommand(const AccountCommand& command) {
    if (command.kind == AccountCommand::Kind::logout)
        return logout();
    return authenticate(command);
}
