#include "Extract.h"

#include "Inflate.h"
#include "Progress.h"
#include "SiblingFile.h"
#include "SystemError.h"
#include "ZipFormat.h"

#include <QDir>
#include <QFileInfo>

#include <zip.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct TZipFileClose {
    void operator()(zip_file_t* AFile) const { zip_fclose(AFile); }
};

enum class TEntryKind { ekSkip, ekFolder, ekFile };

struct TEntryPlan {
    TEntryKind FKind = TEntryKind::ekSkip;
    QString FName;
    std::vector<std::string> FSegments;
    std::uint16_t FMethod = 0;
    std::uint64_t FCompressedSize = 0;
    std::uint64_t FSize = 0;
    std::uint32_t FCrc = 0;
    std::time_t FMtime = 0;
    mode_t FMode = 0644;
};

struct TEvent {
    std::size_t FEntry = 0;
    int FPercent = 0;
    bool FDone = false;
};

TZipHandle openArchive(const std::string& APath, QString* AMessage) {
    int code = 0;
    TZipHandle zip(zip_open(APath.c_str(), ZIP_RDONLY, &code));
    if (!zip && AMessage != nullptr) {
        *AMessage = zipErrorText(code);
    }
    return zip;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEntryPlan planEntry(zip_t* AZip, zip_uint64_t AIndex, mode_t AUmask) {
    TEntryPlan plan;
    zip_stat_t info;
    if (zip_stat_index(AZip, AIndex, ZIP_FL_ENC_GUESS, &info) != 0 || info.name == nullptr) {
        return plan;
    }
    const std::string name = info.name;
    plan.FName = QString::fromStdString(name);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(AZip, AIndex, 0, &system, &attributes);
    const mode_t unixMode = system == ZIP_OPSYS_UNIX ? (attributes >> 16) : 0;
    auto segments = safeEntryPath(name);
    if (!segments || S_ISLNK(unixMode) ||
        ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) && info.encryption_method != ZIP_EM_NONE)) {
        return plan;
    }
    plan.FSegments = std::move(*segments);
    const bool folder = name.back() == '/' || name.back() == '\\' || S_ISDIR(unixMode) ||
                        (system != ZIP_OPSYS_UNIX && (attributes & 0x10) != 0);
    if (folder) {
        plan.FKind = TEntryKind::ekFolder;
        return plan;
    }
    if (plan.FSegments.empty() ||
        (info.comp_method != ZIP_CM_STORE && info.comp_method != ZIP_CM_DEFLATE)) {
        return plan;
    }
    plan.FKind = TEntryKind::ekFile;
    plan.FMethod = info.comp_method;
    plan.FCompressedSize = info.comp_size;
    plan.FSize = info.size;
    plan.FCrc = info.crc;
    plan.FMtime = info.mtime;
    for (const zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t length = 0;
        const zip_uint8_t* data =
            zip_file_extra_field_get_by_id(AZip, AIndex, cExtendedTimestampId, 0, &length, where);
        if (const auto stamp = parseExtendedTimestamp(data, length)) {
            plan.FMtime = *stamp;
            break;
        }
    }
    if ((unixMode & 0777) != 0) {
        plan.FMode = unixMode & 0777;
    } else {
        plan.FMode = 0666 & ~AUmask;
        if (system != ZIP_OPSYS_UNIX && (attributes & 0x01) != 0) {
            plan.FMode &= ~0222;
        }
    }
    return plan;
}

// Creates the folders of ASegments[0..ACount) below ABase, refusing to pass
// through anything that is not a real folder (a symbolic link above all).
bool makeFolders(const std::string& ABase, const std::vector<std::string>& ASegments,
                 std::size_t ACount, std::string& APath) {
    APath = ABase;
    for (std::size_t i = 0; i < ACount; ++i) {
        APath += '/';
        APath += ASegments[i];
        struct stat info {};
        if (::lstat(APath.c_str(), &info) != 0) {
            if (::mkdir(APath.c_str(), 0777) != 0 && errno != EEXIST) {
                return false;
            }
            if (::lstat(APath.c_str(), &info) != 0) {
                return false;
            }
        }
        if (!S_ISDIR(info.st_mode)) {
            return false;
        }
    }
    return true;
}

class TExtractor final {
public:
    TExtractor(std::string AArchive, std::string ADestination, std::vector<TEntryPlan> APlans,
               TJobContext& AContext)
        : FArchive(std::move(AArchive))
        , FDestination(std::move(ADestination))
        , FPlans(std::move(APlans))
        , FContext(AContext) {}

    void run(zip_t* AZip);

private:
    void work(zip_t* AZip);
    struct TBuffers {
        std::string FLastFolder; // folder checked for the previous entry
        TEntryInflater FInflater;
    };
    void extractFile(zip_t* AZip, std::size_t AIndex, TBuffers& ABuffers);
    bool writeData(zip_t* AZip, std::size_t AIndex, TSiblingFile& AFile, TBuffers& ABuffers);
    void post(TEvent AEvent);

    std::string FArchive;
    std::string FDestination;
    std::vector<TEntryPlan> FPlans;
    TJobContext& FContext;

    std::atomic<std::size_t> FNext = 0;
    std::atomic<bool> FStop = false;
    std::mutex FMutex;
    std::condition_variable FPosted;
    std::deque<TEvent> FEvents;
};

void TExtractor::post(TEvent AEvent) {
    {
        std::lock_guard lock(FMutex);
        FEvents.push_back(AEvent);
    }
    FPosted.notify_one();
}

void TExtractor::run(zip_t* AZip) {
    std::set<std::vector<std::string>> targets;
    bool duplicates = false;
    for (const auto& plan : FPlans) {
        if (plan.FKind == TEntryKind::ekFile && !targets.insert(plan.FSegments).second) {
            duplicates = true;
        }
    }
    // Entries of the same name must land in archive order: one worker then.
    const unsigned count = duplicates ? 1 : std::max(1u, FContext.threads());
    std::vector<TZipHandle> handles;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < count; ++i) {
        zip_t* zip = AZip;
        if (i > 0) {
            handles.push_back(openArchive(FArchive, nullptr));
            zip = handles.back().get();
            if (zip == nullptr) {
                break;
            }
        }
        workers.emplace_back([this, zip] { work(zip); });
    }
    const auto stop = [&] {
        FStop = true;
        for (auto& worker : workers) {
            worker.join();
        }
    };
    std::size_t done = 0;
    try {
        while (done < FPlans.size()) {
            std::deque<TEvent> events;
            {
                std::unique_lock lock(FMutex);
                FPosted.wait(lock, [this] { return !FEvents.empty(); });
                events.swap(FEvents);
            }
            for (const TEvent& event : events) {
                if (event.FDone) {
                    ++done;
                    FContext.reportTotal(percentOf(static_cast<std::int64_t>(done),
                                                   static_cast<std::int64_t>(FPlans.size())));
                } else {
                    FContext.reportItem(FPlans[event.FEntry].FName, event.FPercent);
                }
            }
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

void TExtractor::work(zip_t* AZip) {
    TBuffers buffers;
    for (;;) {
        const std::size_t index = FNext++;
        if (FStop || index >= FPlans.size()) {
            return;
        }
        const TEntryPlan& plan = FPlans[index];
        std::string path;
        if (plan.FKind == TEntryKind::ekFolder) {
            makeFolders(FDestination, plan.FSegments, plan.FSegments.size(), path);
        } else if (plan.FKind == TEntryKind::ekFile) {
            extractFile(AZip, index, buffers);
        }
        post({index, 100, true});
    }
}

void TExtractor::extractFile(zip_t* AZip, std::size_t AIndex, TBuffers& ABuffers) {
    const TEntryPlan& plan = FPlans[AIndex];
    std::string folder = FDestination;
    for (std::size_t i = 0; i + 1 < plan.FSegments.size(); ++i) {
        folder += '/';
        folder += plan.FSegments[i];
    }
    if (folder != ABuffers.FLastFolder) {
        ABuffers.FLastFolder.clear();
        if (!makeFolders(FDestination, plan.FSegments, plan.FSegments.size() - 1, folder)) {
            return;
        }
        ABuffers.FLastFolder = folder;
    }
    try {
        TSiblingFile file(folder + '/' + plan.FSegments.back(), "arkivo");
        post({AIndex, 0, false});
        // Only a complete file with a matching CRC takes the place of the old one.
        if (!writeData(AZip, AIndex, file, ABuffers)) {
            return;
        }
        const struct timespec times[2] = {{plan.FMtime, 0}, {plan.FMtime, 0}};
        if (::futimens(file.fd(), times) == 0) {
            file.commit(plan.FMode, TSiblingFile::TCommitSync::csNone);
        }
    } catch (const TSystemError&) {
        // Skipped like any entry that fails on its own.
    }
}

// Writes the entry's data to AFile, inflating it here rather than through libzip,
// and checks its size and CRC against the central directory.
bool TExtractor::writeData(zip_t* AZip, std::size_t AIndex, TSiblingFile& AFile,
                           TBuffers& ABuffers) {
    const TEntryPlan& plan = FPlans[AIndex];
    std::unique_ptr<zip_file_t, TZipFileClose> file(
        zip_fopen_index(AZip, AIndex, ZIP_FL_COMPRESSED));
    if (!file) {
        return false;
    }
    std::uint64_t written = 0;
    int lastPercent = 0;
    const auto read = [&](unsigned char* AData, std::size_t ALength) -> std::int64_t {
        return FStop ? -1 : zip_fread(file.get(), AData, ALength);
    };
    const auto write = [&](const unsigned char* AData, std::size_t ALength) {
        AFile.write({reinterpret_cast<const char*>(AData), ALength});
        written += ALength;
        const int percent =
            percentOf(static_cast<std::int64_t>(written), static_cast<std::int64_t>(plan.FSize));
        if (percent != lastPercent) {
            lastPercent = percent;
            post({AIndex, percent, false});
        }
        return !FStop;
    };
    return ABuffers.FInflater.run(
        {plan.FMethod == ZIP_CM_DEFLATE, plan.FCompressedSize, plan.FSize, plan.FCrc}, read, write);
}

} // namespace

std::optional<std::vector<std::string>> safeEntryPath(const std::string& AName) {
    if (AName.empty() || AName[0] == '/' || AName[0] == '\\') {
        return std::nullopt;
    }
    if (AName.size() >= 2 && AName[1] == ':' &&
        ((AName[0] >= 'A' && AName[0] <= 'Z') || (AName[0] >= 'a' && AName[0] <= 'z'))) {
        return std::nullopt;
    }
    std::vector<std::string> segments;
    std::string segment;
    const auto close = [&]() -> bool {
        if (segment == "..") {
            if (segments.empty()) {
                return false;
            }
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        segment.clear();
        return true;
    };
    for (const char c : AName) {
        if (c == '/' || c == '\\') {
            if (!close()) {
                return std::nullopt;
            }
        } else {
            segment += c;
        }
    }
    if (!close()) {
        return std::nullopt;
    }
    return segments;
}

TExtract::TExtract(QString AArchive, QString ADestination, TJobContext& AContext)
    : FArchive(std::move(AArchive))
    , FDestination(std::move(ADestination))
    , FContext(AContext) {}

void TExtract::run() {
    const QString destination = QDir::cleanPath(QDir::current().absoluteFilePath(FDestination));
    if (!QDir().mkpath(destination)) {
        throw Exception(QStringLiteral("Não foi possível criar a pasta \"%1\"").arg(destination));
    }
    const QString archive = QDir::cleanPath(QDir::current().absoluteFilePath(FArchive));
    requireZipName(archive);
    if (!QFileInfo(archive).isFile()) {
        throw Exception(QStringLiteral("Arquivo não encontrado: \"%1\"").arg(archive));
    }
    QString message;
    TZipHandle zip = openArchive(archive.toStdString(), &message);
    if (!zip) {
        throw Exception(
            QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2").arg(archive, message));
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    const mode_t mask = currentUmask();
    std::vector<TEntryPlan> plans;
    plans.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        plans.push_back(planEntry(zip.get(), static_cast<zip_uint64_t>(i), mask));
    }
    if (plans.empty()) {
        return;
    }
    TExtractor extractor(archive.toStdString(), destination.toStdString(), std::move(plans),
                         FContext);
    extractor.run(zip.get());
}
