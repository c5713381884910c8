/*
 * Holds helpers shared by the tests. Files are read and written byte for byte, and a gtest failure
 * is recorded instead of throwing. Other helpers build a source-tree path from SUITE_SOURCE_DIR,
 * run a check without root privileges, and widen permissions on a tree. The last picks a TCP port
 * that is free to bind and below the kernel's ephemeral range.
 */
#include "TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>

QByteArray readBytes(const QString& APath) {
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << APath.toStdString();
        // Returns empty bytes on failure, so the caller's comparison fails as well.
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
    // Effective uid 0 bypasses permission checks, so permission tests must drop privileges first.
    return geteuid() == 0;
}

bool runUnprivileged(const std::function<bool()>& ACheck) {
    if (!ignoresFilePermissions()) {
        return ACheck();
    }
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        // Groups are cleared before the gid and the gid before the uid, since after setuid the
        // child could no longer change them.
        const bool dropped =
            setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0;
        // _exit leaves the forked copy without running exit handlers; 0 only when the drop
        // succeeded and the check passed.
        _exit(dropped && ACheck() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void openToEveryone(const QString& AFolder) {
    namespace fs = std::filesystem;
    const fs::path root = AFolder.toStdString();
    const auto open = [](const fs::path& APath) {
        std::error_code ignored;
        // Directories get every bit so they can be entered and listed; files get read and write
        // for all, no execute.
        const auto extra = fs::is_directory(APath)
                               ? fs::perms::all
                               : fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::group_write |
                                     fs::perms::others_read | fs::perms::others_write;
        fs::permissions(APath, extra, fs::perm_options::add, ignored);
    };
    open(root);
    std::error_code ignored;
    // The error_code makes a root that cannot be opened give an empty walk instead of an
    // exception.
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        open(entry.path());
    }
}

int unusedFixedPort() {
    int low = 32768;
    if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        int high = 0;
        if (std::fscanf(range, "%d %d", &low, &high) != 2) {
            low = 32768;
        }
        std::fclose(range);
    }
    const int first = 10000;
    // Ports are drawn from 10000 up to just below the ephemeral range. With the usual low of
    // 32768, picks fall in 10000 to 32767. If that range starts at or below 10100, 65535 becomes
    // the upper limit instead.
    if (low <= first + 100) {
        low = 65535;
    }
    std::random_device random;
    std::uniform_int_distribution<int> pick(first, low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_any;
        // The bind is only a probe to the IPv6 wildcard; the socket is closed at once, so the port
        // is free at that moment but not reserved.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) {
            return port;
        }
    }
    // 0 after 200 failed probes.
    return 0;
}
