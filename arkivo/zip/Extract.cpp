/*
 * Extracts a zip archive into a destination folder. TExtract::run resolves paths, opens the
 * archive and turns each entry into a plan through planEntry, which decides up front whether an
 * entry is skipped, a folder, a file or a link, with its segments, sizes, CRC, mode and time.
 * TExtractor then runs worker threads that claim plans through an atomic counter, each on its own
 * archive handle, and post events to a queue that the calling thread alone drains and reports.
 * Links are made afterwards on the calling thread and checked again together, and folder modes and
 * times are set last.
 */
#include "Extract.h"

#include "ArchiveReader.h"
#include "EntryPath.h"
#include "Inflate.h"
#include "PieceTable.h"
#include "Progress.h"
#include "SiblingFile.h"
#include "Skips.h"
#include "SystemError.h"
#include "ZipFormat.h"

#include <QDir>
#include <QFileInfo>

#include <zip.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Lets unique_ptr close libzip file handles on every return path.
struct TZipFileClose {
    void operator()(zip_file_t* AFile) const { zip_fclose(AFile); }
};

enum class TEntryKind { ekSkip, ekFolder, ekFile, ekLink };

struct TEntryPlan {
    TEntryKind FKind = TEntryKind::ekSkip;
    QString FName;   // as stored, for the progress
    QString FShown;  // as a skip line shows it
    QString FReason; // why a skipped entry is skipped
    std::vector<std::string> FSegments;
    std::uint16_t FMethod = 0;
    std::uint64_t FCompressedSize = 0;
    std::uint64_t FSize = 0;
    std::uint32_t FCrc = 0;
    std::optional<TPieceTable> FPieces;
    std::time_t FMtime = 0;
    mode_t FMode = 0644;
};

// FEntry indexes FPlans; FPercent matters only for evProgress and FReason only for evSkip.
struct TEvent {
    enum class TKind { evProgress, evDone, evSkip, evFailed };
    std::size_t FEntry = 0;
    int FPercent = 0;
    TKind FKind = TKind::evProgress;
    QString FReason;
};

QString dataFailure() {
    return QStringLiteral("não pode ser descompactada (dados corrompidos ou incompletos)");
}

// Failures that belong to the destination rather than to one entry.
bool isDestinationFailure(int ACode) {
    // These codes are taken as the destination's and stop the whole job; any other code skips only
    // its entry.
    return ACode == ENOSPC || ACode == EDQUOT || ACode == EROFS || ACode == EACCES ||
           ACode == ENAMETOOLONG || ACode == EFBIG;
}

QString folderFailure(int ACode) {
    return ACode == cNotAFolder
               ? QStringLiteral("o caminho passa por um link simbólico ou por um arquivo")
               : skipReason(ACode);
}

mode_t currentUmask() {
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::time_t entryMtime(zip_t* AZip, zip_uint64_t AIndex, std::time_t ADosTime) {
    // The central directory's extra field is tried first, then the local one; the first extended
    // timestamp that parses wins over the DOS time.
    for (const zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t length = 0;
        const zip_uint8_t* data =
            zip_file_extra_field_get_by_id(AZip, AIndex, cExtendedTimestampId, 0, &length, where);
        if (const auto stamp = parseExtendedTimestamp(data, length)) {
            return *stamp;
        }
    }
    return ADosTime;
}

TEntryPlan skipPlan(TEntryPlan APlan, QString AReason) {
    APlan.FKind = TEntryKind::ekSkip;
    APlan.FReason = std::move(AReason);
    return APlan;
}

TEntryPlan planEntry(const TArchiveReader& AReader, zip_uint64_t AIndex, mode_t AUmask) {
    zip_t* const zip = AReader.zip();
    TEntryPlan plan;
    zip_stat_t info;
    const TCentralRecord* record = AReader.record(AIndex);
    // The stored bytes of the name, used for display when libzip's name cannot be used.
    const std::string raw = record != nullptr ? record->FName : std::string();
    // ZIP_FL_ENC_GUESS lets libzip guess the name's encoding when it is not flagged.
    if (zip_stat_index(zip, AIndex, ZIP_FL_ENC_GUESS, &info) != 0 || info.name == nullptr) {
        plan.FShown = displayName(raw);
        return skipPlan(plan, QStringLiteral("registro ilegível no diretório do arquivo"));
    }
    const std::string name = info.name;
    plan.FName = QString::fromStdString(name);
    plan.FShown = displayName(name);
    // Both the stored bytes and libzip's name are checked, and the skip line shows the stored
    // bytes when there are any.
    if (hasControlCharacter(raw) || hasControlCharacter(name)) {
        plan.FShown = displayName(raw.empty() ? name : raw);
        return skipPlan(plan, QStringLiteral("nome com caractere de controle"));
    }
    // Bit 11 of the general purpose flags marks the name as UTF-8.
    if (record != nullptr && (record->FFlags & 0x0800) != 0 && !isAcceptedUtf8Name(raw)) {
        plan.FShown = displayName(raw);
        return skipPlan(plan, QStringLiteral("nome marcado como UTF-8 mas inválido"));
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, AIndex, 0, &system, &attributes);
    const bool dos = isDosHost(system);
    // From Unix hosts the upper 16 bits of the external attributes hold the file mode; other hosts
    // give none.
    const mode_t unixMode = system == ZIP_OPSYS_UNIX ? (attributes >> 16) : 0;
    auto segments = safeEntryPath(name, dos);
    if (!segments) {
        return skipPlan(plan, QStringLiteral("o caminho leva para fora da pasta de destino"));
    }
    if ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) && info.encryption_method != ZIP_EM_NONE) {
        return skipPlan(plan, QStringLiteral("entrada criptografada"));
    }
    if (AReader.overlapping(AIndex)) {
        return skipPlan(plan,
                        QStringLiteral("não pode ser descompactada (dados sobrepostos aos de outra "
                                       "entrada)"));
    }
    plan.FSegments = std::move(*segments);
    plan.FMtime = entryMtime(zip, AIndex, info.mtime);
    // A trailing separator, a Unix folder mode, or the DOS folder attribute 0x10 from a non-Unix
    // host make a folder. A folder whose name folds to no segments, such as "./", is kept and
    // later touches only the destination itself.
    const bool folder = name.back() == '/' || (dos && name.back() == '\\') || S_ISDIR(unixMode) ||
                        (system != ZIP_OPSYS_UNIX && (attributes & 0x10) != 0);
    if (folder) {
        plan.FKind = TEntryKind::ekFolder;
        // Folders keep all stored permission bits, special ones included; without any, 0777 less
        // the umask, so umask 022 gives 0755.
        plan.FMode = (unixMode & 07777) != 0 ? (unixMode & 07777) : (0777 & ~AUmask);
        return plan;
    }
    // A non-folder name that folds to nothing, such as "a/..", has no place to land.
    if (plan.FSegments.empty()) {
        return skipPlan(plan, QStringLiteral("nome sem lugar na pasta de destino"));
    }
    if (info.comp_method != ZIP_CM_STORE && info.comp_method != ZIP_CM_DEFLATE) {
        return skipPlan(
            plan, QStringLiteral("método de compressão não suportado (%1)").arg(info.comp_method));
    }
    // A Unix link mode makes a link entry, whose data is its target.
    plan.FKind = S_ISLNK(unixMode) ? TEntryKind::ekLink : TEntryKind::ekFile;
    plan.FMethod = info.comp_method;
    plan.FCompressedSize = info.comp_size;
    plan.FSize = info.size;
    plan.FCrc = info.crc;
    if (info.comp_method == ZIP_CM_DEFLATE) {
        zip_uint16_t length = 0;
        const zip_uint8_t* data =
            zip_file_extra_field_get_by_id(zip, AIndex, cPieceTableId, 0, &length, ZIP_FL_CENTRAL);
        // parsePieceTable gets the central directory's field, with a null pointer and zero length
        // when there is none.
        plan.FPieces = parsePieceTable(data, length);
    }
    // Files keep only 0777, dropping setuid, setgid and sticky. Without stored bits: 0666 less the
    // umask, and the DOS read-only attribute 0x01 clears every write bit, so umask 022 gives 0644,
    // or 0444 when read-only.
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

class TExtractor final {
public:
    TExtractor(const TArchiveReader& AReader, std::string ADestination,
               std::vector<TEntryPlan> APlans, TJobContext& AContext, std::uint64_t AWholeEntry)
        : FReader(AReader)
        , FDestination(std::move(ADestination))
        , FPlans(std::move(APlans))
        , FContext(AContext)
        , FWholeEntry(AWholeEntry) {}

    void run();

private:
    void work(zip_t* AZip);
    // One per worker. FLastFolder lets a run of files in one folder skip makeFolders after the
    // first.
    struct TBuffers {
        std::string FLastFolder; // folder checked for the previous entry
        TEntryInflater FInflater;
    };
    void runWorkers();
    void extractFile(zip_t* AZip, std::size_t AIndex, TBuffers& ABuffers);
    bool writeData(zip_t* AZip, std::size_t AIndex, TSiblingFile& AFile, TBuffers& ABuffers);
    void makeFolder(std::size_t AIndex);
    // Skips the entry, or stops the job when the failure is the destination's.
    void fail(std::size_t AIndex, int ACode, const std::string& APath);
    void post(TEvent AEvent);
    void handle(const TEvent& AEvent, std::size_t& ADone);

    void makeLinks(std::size_t& ADone);
    bool makeLink(std::size_t AIndex);
    void restoreFolders();

    const TArchiveReader& FReader;
    std::string FDestination;
    std::vector<TEntryPlan> FPlans;
    TJobContext& FContext;
    std::uint64_t FWholeEntry;

    // FNext hands out plan indexes to the workers; FStop makes them end at their next claim, read
    // or write.
    std::atomic<std::size_t> FNext = 0;
    std::atomic<bool> FStop = false;
    std::mutex FMutex;
    std::condition_variable FPosted;
    std::deque<TEvent> FEvents;
    std::exception_ptr FFailure;
};

void TExtractor::post(TEvent AEvent) {
    {
        std::lock_guard lock(FMutex);
        FEvents.push_back(std::move(AEvent));
    }
    FPosted.notify_one();
}

void TExtractor::fail(std::size_t AIndex, int ACode, const std::string& APath) {
    // Entry failures become a skip event; destination failures keep the first error under the
    // mutex, stop the workers and post evFailed for the draining thread to rethrow.
    if (!isDestinationFailure(ACode)) {
        post({AIndex, 0, TEvent::TKind::evSkip, folderFailure(ACode)});
        return;
    }
    {
        std::lock_guard lock(FMutex);
        if (!FFailure) {
            FFailure = std::make_exception_ptr(
                Exception(QStringLiteral("Não foi possível gravar \"%1\": %2")
                              .arg(QString::fromStdString(APath), systemErrorText(ACode))));
        }
    }
    FStop = true;
    post({AIndex, 0, TEvent::TKind::evFailed, {}});
}

void TExtractor::handle(const TEvent& AEvent, std::size_t& ADone) {
    switch (AEvent.FKind) {
    case TEvent::TKind::evDone:
        ++ADone;
        FContext.reportTotal(
            percentOf(static_cast<std::int64_t>(ADone), static_cast<std::int64_t>(FPlans.size())));
        break;
    case TEvent::TKind::evSkip:
        FContext.reportSkip(FPlans[AEvent.FEntry].FShown, AEvent.FReason);
        break;
    case TEvent::TKind::evFailed:
        // Rethrows the kept failure on the calling thread, which leaves the drain loop in
        // runWorkers.
        std::rethrow_exception(FFailure);
    case TEvent::TKind::evProgress:
        FContext.reportItem(FPlans[AEvent.FEntry].FName, AEvent.FPercent);
        break;
    }
}

void TExtractor::run() {
    runWorkers();
    std::size_t done = 0;
    // After runWorkers returns, every non-link plan has been reported done; the link count
    // continues from there.
    for (const auto& plan : FPlans) {
        done += plan.FKind == TEntryKind::ekLink ? 0 : 1;
    }
    // Links come last, so that no file is ever written through one.
    makeLinks(done);
    restoreFolders();
}

void TExtractor::runWorkers() {
    std::set<std::vector<std::string>> targets;
    bool duplicates = false;
    std::size_t expected = 0;
    for (const auto& plan : FPlans) {
        // Two file entries with the same segments make this a duplicate run.
        if (plan.FKind == TEntryKind::ekFile && !targets.insert(plan.FSegments).second) {
            duplicates = true;
        }
        // Each non-link plan posts exactly one evDone, so the drain loop waits for this many.
        expected += plan.FKind == TEntryKind::ekLink ? 0 : 1;
    }
    // Entries of the same name must land in archive order: one worker then.
    const unsigned count = duplicates ? 1 : std::max(1u, FContext.threads());
    std::vector<std::unique_ptr<TArchiveReader>> readers;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < count; ++i) {
        zip_t* zip = FReader.zip();
        // Worker 0 uses the caller's handle and each other worker a reopened one; if reopening
        // fails, fewer workers run.
        if (i > 0) {
            readers.push_back(FReader.reopen());
            if (!readers.back()) {
                break;
            }
            zip = readers.back()->zip();
        }
        workers.emplace_back([this, zip] { work(zip); });
    }
    // Runs on success and on failure alike, so no worker outlives this call or the readers it
    // uses.
    const auto stop = [&] {
        FStop = true;
        for (auto& worker : workers) {
            worker.join();
        }
    };
    std::size_t done = 0;
    try {
        while (done < expected) {
            std::deque<TEvent> events;
            {
                std::unique_lock lock(FMutex);
                // Waits for at least one event, then swaps the whole queue out, so handlers report
                // without holding the lock.
                FPosted.wait(lock, [this] { return !FEvents.empty(); });
                events.swap(FEvents);
            }
            for (const TEvent& event : events) {
                handle(event, done);
            }
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
}

void TExtractor::work(zip_t* AZip) {
    TBuffers buffers{{}, TEntryInflater(FWholeEntry, std::max(1u, FContext.threads()))};
    for (;;) {
        // The index is claimed before FStop is checked, so an index past the end or a stop both
        // just end the worker.
        const std::size_t index = FNext++;
        if (FStop || index >= FPlans.size()) {
            return;
        }
        const TEntryPlan& plan = FPlans[index];
        switch (plan.FKind) {
        // Links are left to makeLinks and post nothing here, not even evDone.
        case TEntryKind::ekLink:
            continue;
        case TEntryKind::ekSkip:
            post({index, 0, TEvent::TKind::evSkip, plan.FReason});
            break;
        case TEntryKind::ekFolder:
            makeFolder(index);
            break;
        case TEntryKind::ekFile:
            extractFile(AZip, index, buffers);
            break;
        }
        // Posted after skips and failures too; after an evFailed the drain loop has already
        // rethrown.
        post({index, 100, TEvent::TKind::evDone, {}});
    }
}

void TExtractor::makeFolder(std::size_t AIndex) {
    std::string path;
    const auto& segments = FPlans[AIndex].FSegments;
    if (const int code = makeFolders(FDestination, segments, segments.size(), path)) {
        fail(AIndex, code, path);
    }
}

void TExtractor::extractFile(zip_t* AZip, std::size_t AIndex, TBuffers& ABuffers) {
    const TEntryPlan& plan = FPlans[AIndex];
    std::string folder = FDestination;
    // The folder is the destination plus every segment but the last.
    for (std::size_t i = 0; i + 1 < plan.FSegments.size(); ++i) {
        folder += '/';
        folder += plan.FSegments[i];
    }
    if (folder != ABuffers.FLastFolder) {
        // Cleared before makeFolders so that a failure leaves no stale cache.
        ABuffers.FLastFolder.clear();
        if (const int code =
                makeFolders(FDestination, plan.FSegments, plan.FSegments.size() - 1, folder)) {
            fail(AIndex, code, folder);
            return;
        }
        ABuffers.FLastFolder = folder;
    }
    const std::string target = folder + '/' + plan.FSegments.back();
    try {
        TSiblingFile file(target, "arkivo");
        post({AIndex, 0, TEvent::TKind::evProgress, {}});
        // Only a complete file with a matching CRC takes the place of the old one.
        if (!writeData(AZip, AIndex, file, ABuffers)) {
            // Once stopped, no skip is reported, since the job is ending.
            if (!FStop) {
                post({AIndex, 0, TEvent::TKind::evSkip, dataFailure()});
            }
            return;
        }
        // Access and modification times are both set to the entry's time, on the descriptor,
        // before commit.
        const struct timespec times[2] = {{plan.FMtime, 0}, {plan.FMtime, 0}};
        if (::futimens(file.fd(), times) != 0) {
            throw TSystemError(errno);
        }
        file.commit(plan.FMode, TSiblingFile::TCommitSync::csNone);
    } catch (const TSystemError& AError) {
        // System errors from the file, futimens or commit go to fail with the target path.
        fail(AIndex, AError.code(), target);
    }
}

void TExtractor::makeLinks(std::size_t& ADone) {
    std::vector<std::size_t> made;
    // Links are made in archive order on the calling thread; skips or a failure posted by fail are
    // drained together with each link's evDone.
    for (std::size_t i = 0; i < FPlans.size(); ++i) {
        if (FPlans[i].FKind != TEntryKind::ekLink) {
            continue;
        }
        if (makeLink(i)) {
            made.push_back(i);
        }
        std::deque<TEvent> events;
        {
            std::lock_guard lock(FMutex);
            events.swap(FEvents);
        }
        events.push_back({i, 100, TEvent::TKind::evDone, {}});
        for (const TEvent& event : events) {
            handle(event, ADone);
        }
    }
    // A later link can change where an earlier one leads: check them all again.
    for (const std::size_t i : made) {
        const auto& segments = FPlans[i].FSegments;
        const std::string path = joinedPath(FDestination, segments);
        char target[PATH_MAX];
        // readlink does not end the target with a NUL, so its length is used.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        const std::vector<std::string> folder(segments.begin(), segments.end() - 1);
        // A link that now leads out, or can no longer be read, is removed and reported as skipped.
        if (length < 0 ||
            !linkStaysInside(FDestination, folder, std::string(target, std::size_t(length)))) {
            ::unlink(path.c_str());
            FContext.reportSkip(
                FPlans[i].FShown,
                QStringLiteral("link simbólico aponta para fora da pasta de destino"));
        }
    }
}

// The entry's data is the link's target.
bool TExtractor::makeLink(std::size_t AIndex) {
    const TEntryPlan& plan = FPlans[AIndex];
    const auto skip = [&](const QString& AReason) {
        FContext.reportSkip(plan.FShown, AReason);
        return false;
    };
    // The caller's handle is used, as the workers have already been joined.
    std::unique_ptr<zip_file_t, TZipFileClose> file(zip_fopen_index(FReader.zip(), AIndex, 0));
    std::string target(PATH_MAX, '\0');
    zip_int64_t length = -1;
    if (file) {
        // Up to PATH_MAX bytes are read; a further read must return 0 to prove nothing remains,
        // otherwise the entry counts as unreadable.
        length = zip_fread(file.get(), target.data(), target.size());
        char more = 0;
        if (length >= 0 && zip_fread(file.get(), &more, 1) != 0) {
            length = -1;
        }
    }
    // An empty target, or one filling the whole buffer, is refused.
    if (length <= 0 || static_cast<std::uint64_t>(length) >= target.size()) {
        return skip(dataFailure());
    }
    target.resize(static_cast<std::size_t>(length));
    // A NUL inside would cut short the target that symlink sees.
    if (target.find('\0') != std::string::npos) {
        return skip(QStringLiteral("destino do link inválido"));
    }
    const std::vector<std::string> folderSegments(plan.FSegments.begin(), plan.FSegments.end() - 1);
    // The target is checked before any folder is created for it.
    if (!linkStaysInside(FDestination, folderSegments, target)) {
        return skip(QStringLiteral("link simbólico aponta para fora da pasta de destino"));
    }
    std::string folder;
    if (const int code = makeFolders(FDestination, plan.FSegments, folderSegments.size(), folder)) {
        fail(AIndex, code, folder);
        return false;
    }
    const std::string path = folder + '/' + plan.FSegments.back();
    try {
        // A link beside its place, renamed over it: an old file there goes only then.
        std::string temporary;
        {
            // Only the sibling's path is kept past this scope; the link is created under that
            // name.
            const TSiblingFile reserve(path, "arkivo");
            temporary = reserve.path();
        }
        if (::symlink(target.c_str(), temporary.c_str()) != 0) {
            throw TSystemError(errno);
        }
        const struct timespec times[2] = {{plan.FMtime, 0}, {plan.FMtime, 0}};
        ::utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
        // rename replaces whatever is at the path in one step; on failure the temporary link is
        // removed before throwing.
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            const int code = errno;
            ::unlink(temporary.c_str());
            throw TSystemError(code);
        }
    } catch (const TSystemError& AError) {
        fail(AIndex, AError.code(), path);
        return false;
    }
    return true;
}

// Folder entries get their modes and times last: the files written into a
// folder change its time, and a read-only mode would have kept them out.
void TExtractor::restoreFolders() {
    std::vector<std::size_t> folders;
    for (std::size_t i = 0; i < FPlans.size(); ++i) {
        if (FPlans[i].FKind == TEntryKind::ekFolder) {
            folders.push_back(i);
        }
    }
    // Deepest folders first; stable_sort keeps archive order among folders of equal depth.
    std::stable_sort(folders.begin(), folders.end(), [&](std::size_t a, std::size_t b) {
        return FPlans[a].FSegments.size() > FPlans[b].FSegments.size();
    });
    for (const std::size_t i : folders) {
        const std::string path = joinedPath(FDestination, FPlans[i].FSegments);
        struct stat info {};
        // The destination itself and anything that is no longer a real folder, such as a link put
        // there, are left alone.
        if (FPlans[i].FSegments.empty() || ::lstat(path.c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode)) {
            continue;
        }
        const struct timespec times[2] = {{FPlans[i].FMtime, 0}, {FPlans[i].FMtime, 0}};
        ::chmod(path.c_str(), FPlans[i].FMode);
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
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
        // Returning -1 once stopped makes the inflater end, as a false return from write does.
        return FStop ? -1 : zip_fread(file.get(), AData, ALength);
    };
    const auto write = [&](const unsigned char* AData, std::size_t ALength) {
        AFile.write({reinterpret_cast<const char*>(AData), ALength});
        written += ALength;
        const int percent =
            percentOf(static_cast<std::int64_t>(written), static_cast<std::int64_t>(plan.FSize));
        if (percent != lastPercent) {
            lastPercent = percent;
            post({AIndex, percent, TEvent::TKind::evProgress, {}});
        }
        return !FStop;
    };
    return ABuffers.FInflater.run(
        {plan.FMethod == ZIP_CM_DEFLATE, plan.FCompressedSize, plan.FSize, plan.FCrc, plan.FPieces},
        read, write);
}

} // namespace

TExtract::TExtract(QString AArchive, QString ADestination, TJobContext& AContext,
                   std::uint64_t AWholeEntry)
    : FArchive(std::move(AArchive))
    , FDestination(std::move(ADestination))
    , FContext(AContext)
    , FWholeEntry(AWholeEntry) {}

void TExtract::run() {
    // The destination is made absolute and cleaned, then created with its parents.
    const QString destination = QDir::cleanPath(QDir::current().absoluteFilePath(FDestination));
    if (!QDir().mkpath(destination)) {
        throw Exception(QStringLiteral("Não foi possível criar a pasta \"%1\"").arg(destination));
    }
    const QString archive = QDir::cleanPath(QDir::current().absoluteFilePath(FArchive));
    requireZipName(archive);
    if (!QFileInfo(archive).isFile()) {
        throw Exception(QStringLiteral("Arquivo não encontrado: \"%1\"").arg(archive));
    }
    const TArchiveReader reader(archive.toStdString());
    const zip_int64_t count = zip_get_num_entries(reader.zip(), 0);
    // Read once, on this thread, before any worker starts.
    const mode_t mask = currentUmask();
    std::vector<TEntryPlan> plans;
    // A negative count from libzip reserves nothing and the loop below does not run.
    plans.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        plans.push_back(planEntry(reader, static_cast<zip_uint64_t>(i), mask));
    }
    // An archive with no entries leaves nothing to do.
    if (plans.empty()) {
        return;
    }
    TExtractor extractor(reader, destination.toStdString(), std::move(plans), FContext,
                         FWholeEntry);
    extractor.run();
}
