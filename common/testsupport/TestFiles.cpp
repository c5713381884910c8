#include "TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

QByteArray readBytes(const QString& APath) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << APath.toStdString();
        return {};
    }
    return file.readAll();
}

void writeBytes(const QString& APath, const QByteArray& ABytes) {
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(ABytes) != ABytes.size()) {
        ADD_FAILURE() << "cannot write " << APath.toStdString();
    }
}

QString sourcePath(const QString& ARelative) {
    return qEnvironmentVariable("SUITE_SOURCE_DIR") + QLatin1Char('/') + ARelative;
}

bool ignoresFilePermissions() {
    return geteuid() == 0;
}

bool runUnprivileged(const std::function<bool()>& ACheck) {
    if (!ignoresFilePermissions()) {
        return ACheck();
    }
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        const bool dropped =
            setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
        _exit(dropped && ACheck() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void openToEveryone(const QString& AFolder) {
    namespace fs = std::filesystem;
    const fs::path root = AFolder.toStdString();
    const auto open = [](const fs::path& APath) {
        std::error_code ignored;
        const auto extra = fs::is_directory(APath)
                               ? fs::perms::all
                               : fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::group_write |
                                     fs::perms::others_read | fs::perms::others_write;
        fs::permissions(APath, extra, fs::perm_options::add, ignored);
    };
    open(root);
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        open(entry.path());
    }
}
