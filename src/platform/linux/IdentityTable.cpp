#include "platform/linux/IdentityTable.h"

// What each agent is called on Linux. Add identities here as real installs are learned; this
// is the only place that knows them.

namespace {

LinuxIdentity identity(const char* bundle, QStringList desktopIds, QStringList flatpakIds,
                       QStringList executables, bool runsAsApplication = true) {
    return {QString::fromUtf8(bundle),
            std::move(desktopIds),
            std::move(flatpakIds),
            std::move(executables),
            runsAsApplication,
            {},
            {},
            {},
            {}};
}

LinuxIdentity withHelpers(LinuxIdentity row, QList<QStringList> helperArguments) {
    row.helperArguments = std::move(helperArguments);
    return row;
}

// An agent that also runs as a script: `node …/bin/gemini`, `node …/@openai/codex/bin/codex.js`.
LinuxIdentity scripted(LinuxIdentity row, QStringList scripts, QStringList packages) {
    row.scripts = std::move(scripts);
    row.scriptPackages = std::move(packages);
    return row;
}

// An agent without a desktop entry whose icon the theme may have by one of these names.
LinuxIdentity withIcons(LinuxIdentity row, QStringList iconNames) {
    row.iconNames = std::move(iconNames);
    return row;
}

QList<LinuxIdentity> buildRows() {
    return {
        // Catalog rows, in catalog order.
        identity("cn.trae.solo.app", {}, {}, {}),
        identity("com.trae.app", {"trae"}, {}, {}),
        identity("cn.trae.app", {"trae-cn"}, {}, {}),
        identity("com.qoder.app", {"qoder"}, {}, {"qoder"}),
        identity("com.qodercn.app", {}, {}, {}),
        identity("com.tencent.codebuddy.mac", {}, {}, {}),
        identity("ai.manus.app", {}, {}, {}),
        // The command-line agent: a process named claude is never an application.
        identity("com.anthropic.claude-code", {}, {}, {"claude"}, false),
        identity("com.tencent.workbuddy.mac", {}, {}, {}),
        identity("com.google.antigravity", {"antigravity"}, {}, {"antigravity"}),
        identity("com.work.pc.doubao", {}, {}, {}),
        identity("bot.cline.app", {}, {}, {"cline"}),
        identity("com.stepfun.desktop", {}, {}, {}),
        identity("com.minimax.agent.cn", {}, {}, {}),
        identity("com.openai.chat", {}, {}, {}),
        identity("com.tencent.imamac", {}, {}, {}),
        identity("com.todesktop.230313mzl4w4u92", {"cursor"}, {}, {"cursor"}),
        identity("com.codeium.windsurf", {"windsurf"}, {}, {"windsurf"}),
        identity("com.anthropic.claudefordesktop", {"claude-desktop", "com.anthropic.Claude"}, {},
                 {"claude-desktop"}),
        identity("com.moonshot.kimichat", {}, {}, {"kimi"}),
        identity("com.electron.ollama", {}, {}, {"ollama"}),
        identity("ai.elementlabs.lmstudio", {"lm-studio", "LM-Studio"}, {}, {"lm-studio", "lms"}),
        identity("com.block.goose", {"goose"}, {"io.github.block.Goose"}, {"goose"}),
        identity("com.quillory.app", {}, {}, {}),
        identity("dev.zcode.app", {"zcode"}, {}, {"zcode"}),
        // npm's opencode-ai links its native program over bin/opencode; where that step did not
        // run, the script there starts it.
        scripted(identity("ai.opencode.desktop", {"ai.opencode.opencode", "OpenCode"}, {}, {"opencode"}),
                 {"opencode"}, {"/node_modules/opencode-ai/"}),
        // Gemini CLI runs under Node.js and starts itself again with more memory: two node
        // processes, the second below the first, one instance. A single-file build runs as gemini.
        withIcons(scripted(identity("com.google.gemini-cli", {}, {}, {"gemini"}), {"gemini"},
                           {"/@google/gemini-cli/"}),
                  {"gemini-cli", "gemini", "google-gemini"}),
        // Alternative identifiers. Only Codex has a Linux form of its own; the others name
        // the same programs as their catalog rows, which those rows already find.
        // npm's codex is a Node.js script that starts the native codex (one instance). Its
        // terminal interface starts detached "codex app-server …" daemons (the listener and its
        // pid-update loop) that outlive it.
        withHelpers(scripted(identity("com.openai.codex", {}, {}, {"codex"}), {"codex"}, {"/@openai/codex/"}),
                    {{"app-server"}}),
        identity("com.cursor.Cursor", {}, {}, {}),
        identity("com.exafunction.windsurf", {}, {}, {}),
        identity("com.anthropic.claude", {}, {}, {}),
        identity("com.moonshot.kimi", {}, {}, {}),
        identity("com.tencent.codebuddy", {}, {}, {}),
    };
}

} // namespace

bool LinuxIdentity::hasHelperArguments(const QByteArrayList& commandLine) const {
    for (const QStringList& form : helperArguments) {
        if (form.isEmpty() || commandLine.size() < form.size() + 1)
            continue;
        bool matches = true;
        for (qsizetype i = 0; i < form.size() && matches; ++i)
            matches = QString::fromUtf8(commandLine[i + 1]) == form[i];
        if (matches)
            return true;
    }
    return false;
}

namespace IdentityTable {

const QList<LinuxIdentity>& rows() {
    static const QList<LinuxIdentity> table = buildRows();
    return table;
}

const LinuxIdentity* forBundleIdentifier(const QString& bundleIdentifier) {
    for (const LinuxIdentity& row : rows()) {
        if (row.bundleIdentifier.compare(bundleIdentifier, Qt::CaseInsensitive) == 0)
            return &row;
    }
    return nullptr;
}

std::optional<QString> bundleForDesktopId(const QString& desktopId) {
    for (const LinuxIdentity& row : rows()) {
        if (row.desktopIds.contains(desktopId) || row.flatpakIds.contains(desktopId))
            return row.bundleIdentifier;
    }
    return std::nullopt;
}

const QStringList& interpreters() {
    static const QStringList names = {QStringLiteral("node"), QStringLiteral("nodejs"), QStringLiteral("bun"),
                                      QStringLiteral("python3"), QStringLiteral("python")};
    return names;
}

std::optional<QString> bundleForExecutable(const QString& executable) {
    for (const LinuxIdentity& row : rows()) {
        if (row.executables.contains(executable))
            return row.bundleIdentifier;
    }
    return std::nullopt;
}

} // namespace IdentityTable
