/*
 * Packs a folder into a ZIP archive, updating the archive in place by entry name. A TWalk lists
 * the folder in name order, keeping regular files and links and reporting each left-out name
 * through a callback. TBackup opens the archive through TArchiveFile, adds or replaces one entry
 * per file, and lets zip_close write everything while TBackupWriter carries progress, cancellation
 * and the deflate scheduler. When one file fails during the close, run writes the whole archive
 * again without it, reusing the first walk; an archive left with no entries is rewritten as an
 * empty one.
 */
#include "Backup.h"

#include "ArchiveFile.h"
#include "EntryPath.h"
#include "EntrySource.h"
#include "FileDescriptor.h"
#include "Progress.h"
#include "Skips.h"
#include "SystemError.h"
#include "ZipFormat.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Only the last component is tested, so a folder such as .git is skipped along with everything
// inside it.
bool isHidden(const fs::path& APath) {
    const std::string name = APath.filename().string();
    return !name.empty() && name[0] == '.';
}

// Entry names are UTF-8; a name in another encoding cannot be one.
bool isUtf8(const std::string& AName) {
    // fromStdString decodes as UTF-8 and replaces invalid bytes, so such a name does not survive
    // the round trip.
    return QString::fromStdString(AName).toStdString() == AName;
}

// Holds references to the caller's objects and lives only for one collectSourceFiles call; FFiles
// grows as files are found.
struct TWalk final {
    const fs::path& FExclude;
    const TSkipReport& FSkip;
    const std::function<void()>& FEachFolder;
    std::vector<TSourceFile>& FFiles;

    void skip(const std::string& AName, const QString& AReason) const {
        if (FSkip) {
            FSkip(AName, AReason);
        }
    }
    void folder(const fs::path& AFolder, const std::string& APrefix) const;
    void child(const fs::directory_entry& AChild, const std::string& AName) const;
    void link(const fs::directory_entry& AChild, const std::string& AName) const;
};

void TWalk::folder(const fs::path& AFolder, const std::string& APrefix) const {
    // Called before reading, so a cancel that throws here stops the walk before this folder.
    if (FEachFolder) {
        FEachFolder();
    }
    std::error_code error;
    std::vector<fs::directory_entry> children;
    fs::directory_iterator it(AFolder, error);
    // An error ends the listing but keeps what was read so far, and those children are still
    // taken.
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        if (!isHidden(it->path())) {
            children.push_back(*it);
        }
    }
    if (error) {
        // This is the folder's own name for the report: prefix "docs/img/" gives "docs/img", and
        // the root gives ".".
        const std::string name = APrefix.empty() ? "." : APrefix.substr(0, APrefix.size() - 1);
        skip(name,
             children.empty()
                 ? QStringLiteral("pasta ilegível: %1").arg(skipReason(error.value()))
                 : QStringLiteral("pasta lida só em parte: %1").arg(skipReason(error.value())));
    }
    // Sorting by file name makes entries and skip reports come out in the same order whatever
    // order the directory lists them in.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& child : children) {
        const std::string name = APrefix + child.path().filename().string();
        if (!isUtf8(name)) {
            skip(name, QStringLiteral("nome fora do padrão UTF-8"));
        } else if (hasControlCharacter(name)) {
            skip(name, QStringLiteral("nome com caractere de controle"));
        } else {
            this->child(child, name);
        }
    }
}

void TWalk::child(const fs::directory_entry& AChild, const std::string& AName) const {
    std::error_code error;
    // symlink_status does not follow links, so a link to a folder is taken as a link and never
    // walked into.
    const auto status = AChild.symlink_status(error);
    if (error) {
        skip(AName, skipReason(error.value()));
        return;
    }
    if (fs::is_directory(status)) {
        folder(AChild.path(), AName + "/");
        return;
    }
    if (fs::is_symlink(status)) {
        link(AChild, AName);
        return;
    }
    if (!fs::is_regular_file(status)) {
        skip(AName, QStringLiteral("não é um arquivo comum (dispositivo, fila ou socket)"));
        return;
    }
    const std::string path = AChild.path().string();
    // O_NONBLOCK keeps open from blocking if the name is now a FIFO. fstat then rejects anything
    // that is not a regular file, checked on the opened file rather than on the earlier status.
    const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        skip(AName, skipReason(errno));
        return;
    }
    struct stat info {};
    if (::fstat(fd.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        skip(AName, QStringLiteral("mudou durante a leitura da pasta"));
        return;
    }
    // The archive is compared as the same file rather than by path, so it is left out however its
    // path is spelled. If equivalent fails it gives false, and the file is taken.
    if (!FExclude.empty() && fs::equivalent(AChild.path(), FExclude, error)) {
        return;
    }
    // The descriptor closes when this call ends; only the size, time and mode read through it are
    // kept.
    FFiles.push_back({AName,
                      path,
                      static_cast<std::uint64_t>(info.st_size),
                      info.st_mtime,
                      static_cast<unsigned>(info.st_mode),
                      {}});
}

// A link is stored as a link, whatever it leads to.
void TWalk::link(const fs::directory_entry& AChild, const std::string& AName) const {
    const std::string path = AChild.path().string();
    struct stat info {};
    // readlink does not end the target with a null byte, so the buffer is trimmed to the returned
    // length below; a zero or failed length skips the link.
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::lstat(path.c_str(), &info) == 0
                               ? ::readlink(path.c_str(), target.data(), target.size())
                               : -1;
    if (length <= 0 || !S_ISLNK(info.st_mode)) {
        skip(AName, skipReason(errno));
        return;
    }
    target.resize(static_cast<std::size_t>(length));
    // For a link, the stored size is the target's length, and the target itself becomes the
    // entry's data.
    FFiles.push_back(
        {AName, path, target.size(), info.st_mtime, static_cast<unsigned>(info.st_mode), target});
}

void onZipProgress(zip_t*, double AProgress, void* AState) {
    auto* writer = static_cast<TBackupWriter*>(AState);
    // libzip reports the close as a fraction; multiplied by the entry count it gives entries
    // written. The 1e-6 keeps a value such as 2.9999999 meant as three from flooring to two.
    const auto written = static_cast<std::int64_t>(
        std::floor(AProgress * static_cast<double>(writer->FEntries) + 1e-6));
    // Only increases within the count are reported, so repeated or overshooting callbacks change
    // nothing.
    if (written > writer->FWritten && written <= writer->FEntries) {
        writer->FWritten = written;
        // The report is 9 × written out of 10 × entries, so even a finished close stays below 100;
        // 100 comes only after commit succeeds.
        writer->guarded(
            [&] { writer->FContext.reportTotal(percentOf(9 * written, 10 * writer->FEntries)); });
    }
}

int onZipCancel(zip_t*, void* AState) {
    auto* writer = static_cast<TBackupWriter*>(AState);
    // A nonzero answer makes libzip abandon the close, either for a failure a source stored or for
    // a user cancel.
    return writer->FPending || writer->FContext.cancelled() ? 1 : 0;
}

Exception zipFailure(zip_t* AZip) {
    return Exception(QString::fromUtf8(zip_strerror(AZip)));
}

// Entries with a name: those libzip still holds after the deletions.
std::int64_t countEntries(zip_t* AZip) {
    std::int64_t count = 0;
    for (zip_int64_t i = 0, n = zip_get_num_entries(AZip, 0); i < n; ++i) {
        // zip_delete leaves a slot whose name reads as null, so replaced entries are not counted.
        if (zip_get_name(AZip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW) != nullptr) {
            ++count;
        }
    }
    return count;
}

} // namespace

std::vector<TSourceFile> collectSourceFiles(const std::string& ASourceDir,
                                            const std::string& AExclude, const TSkipReport& ASkip,
                                            const std::function<void()>& AEachFolder) {
    std::error_code error;
    // canonical resolves links and relative parts of the root; a root that cannot be resolved
    // gives an empty list and no skip report.
    const fs::path root = fs::canonical(ASourceDir, error);
    std::vector<TSourceFile> files;
    if (!error) {
        const fs::path exclude(AExclude);
        TWalk{exclude, ASkip, AEachFolder, files}.folder(root, "");
    }
    return files;
}

std::string resolveArchiveLinks(const std::string& APath) {
    std::string path = APath;
    // The walk stops after at most 40 hops, so a cycle of links ends with whatever path was
    // reached by then.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)
                                   ? ::readlink(path.c_str(), target.data(), target.size())
                                   : -1;
        if (length <= 0) {
            break;
        }
        target.resize(static_cast<std::size_t>(length));
        // A relative target is read from the link's folder: /a/out.zip pointing to ../b/x.zip
        // gives /b/x.zip after normalising.
        const fs::path next =
            target[0] == '/' ? fs::path(target) : fs::path(path).parent_path() / target;
        path = next.lexically_normal().string();
    }
    return path;
}

TBackup::TBackup(QString ASourceDir, QString AArchive, TJobContext& AContext,
                 TEntryMetadataCalls ACalls, TDeflateOptions ADeflate,
                 std::function<void()> AAfterWalk)
    : FSourceDir(std::move(ASourceDir))
    , FArchive(std::move(AArchive))
    , FContext(AContext)
    , FCalls(ACalls)
    , FDeflate(ADeflate)
    , FAfterWalk(std::move(AAfterWalk)) {
    // The context's thread count replaces whatever ADeflate carried.
    FDeflate.FThreads = FContext.threads();
}

// A file that fails while the archive is written cannot be dropped from
// libzip's pass: the archive is written again without it.
void TBackup::run() {
    const QString archive = archivePath();
    // The entry sources read these files until the archive is closed.
    std::vector<TSourceFile> files;
    bool collected = false;
    std::string failed;
    for (;;) {
        // failed is empty on the first pass, and entry names are never empty, so nothing is
        // dropped then; each later pass drops the one file that failed.
        std::erase_if(files, [&](const TSourceFile& AFile) { return AFile.FName == failed; });
        try {
            write(archive, files, collected);
            return;
        } catch (const TSourceSkipped& AError) {
            // Other exceptions leave run; each retry has one file fewer.
            FContext.reportSkip(displayName(AError.name()), AError.reason());
            failed = AError.name();
        }
    }
}

void TBackup::write(const QString& AArchive, std::vector<TSourceFile>& AFiles, bool& ACollected) {
    const QString archive = AArchive;
    std::vector<TSourceFile>& files = AFiles;
    // Destroyed last: the zip_t and then the writer go before it, as TArchiveFile requires.
    TArchiveFile archiveFile(archive.toStdString());
    // Declared before the archive: libzip frees the entry sources when it closes.
    TBackupWriter writer(nullptr, FContext, QFileInfo(archive).absolutePath().toStdString());
    // The archive is opened before the walk, so an unusable archive fails before any folder is
    // read.
    TZipHandle zip = open(archiveFile, archive);
    if (!ACollected) {
        // The archive path is passed as the exclude, so the walk never packs the archive being
        // written.
        files = collect(archive.toStdString());
        ACollected = true;
        if (FAfterWalk) {
            FAfterWalk();
        }
    }

    writer.FZip = zip.get();
    writer.FDeflateOptions = FDeflate;
    // Entries go into the archive in name order, whatever order they are deflated in.
    std::vector<TDeflateScheduler::TInput> inputs;
    for (const TSourceFile& file : files) {
        addEntry(writer, file, inputs);
    }
    writer.FDeflater = std::make_unique<TDeflateScheduler>(std::move(inputs), FDeflate);
    commit(zip, writer, archiveFile, archive);
}

QString TBackup::archivePath() const {
    const QString named = QDir::cleanPath(QDir::current().absoluteFilePath(FArchive));
    // The name is checked before links are resolved; the folder made is the one the resolved file
    // lives in.
    requireZipName(named);
    // An archive path that is a link: the file it leads to is written, the link stays.
    const QString archive = QString::fromStdString(resolveArchiveLinks(named.toStdString()));
    const QString folder = QFileInfo(archive).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw Exception(QStringLiteral("Não foi possível criar a pasta \"%1\"").arg(folder));
    }
    return archive;
}

TZipHandle TBackup::open(TArchiveFile& AFile, const QString& AArchive) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = AFile.createSource(&error);
    int code = ZIP_ER_MEMORY;
    TZipHandle zip;
    if (source != nullptr) {
        // ZIP_CREATE lets a missing archive start empty.
        zip.reset(zip_open_from_source(source, ZIP_CREATE, &error));
        code = zip_error_code_zip(&error);
        if (!zip) {
            zip_source_free(source);
        }
    }
    zip_error_fini(&error);
    if (!zip) {
        throw Exception(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2")
                            .arg(AArchive, zipErrorText(code)));
    }
    return zip;
}

std::vector<TSourceFile> TBackup::collect(const std::string& AArchive) const {
    const QString sourceDir = QDir::cleanPath(QDir::current().absoluteFilePath(FSourceDir));
    const QFileInfo sourceInfo(sourceDir);
    // This is checked here because an unreadable root would otherwise end in an empty list or only
    // a skip report.
    if (!sourceInfo.isDir() || !sourceInfo.isExecutable() || !sourceInfo.isReadable()) {
        throw Exception(
            QStringLiteral("Não foi possível entrar na pasta de origem \"%1\"").arg(sourceDir));
    }
    return collectSourceFiles(
        sourceDir.toStdString(), AArchive,
        [this](const std::string& AName, const QString& AReason) {
            FContext.reportSkip(displayName(AName), AReason);
        },
        [this] { FContext.throwIfCancelled(); });
}

void TBackup::addEntry(TBackupWriter& AWriter, const TSourceFile& AFile,
                       std::vector<TDeflateScheduler::TInput>& AInputs) const {
    zip_t* const zip = AWriter.FZip;
    // The old entry is located before the add. The new entry takes a fresh index, and the old slot
    // remains as a deleted one.
    const zip_int64_t old = zip_name_locate(zip, AFile.FName.c_str(), ZIP_FL_ENC_GUESS);
    std::unique_ptr<TEntrySource> entry;
    zip_source_t* data = nullptr;
    const bool link = S_ISLNK(AFile.FMode);
    if (link) {
        // With freep 0, libzip neither frees nor copies the target, which points into AFile.
        data = zip_source_buffer(zip, AFile.FLinkTarget.data(), AFile.FLinkTarget.size(), 0);
    } else if (AFile.FSize == 0) {
        // Empty files get an empty buffer and, like links, are stored uncompressed.
        data = zip_source_buffer(zip, nullptr, 0, 0);
    } else {
        entry = std::make_unique<TEntrySource>(AWriter, AFile);
        data = zip_source_function(zip, &TEntrySource::callback, entry.get());
    }
    if (data == nullptr) {
        throw zipFailure(zip);
    }
    if (old >= 0) {
        // A fresh entry rather than an in-place replacement: no stale extra
        // fields, and its method can still be chosen while it is written.
        zip_delete(zip, static_cast<zip_uint64_t>(old));
    }
    const zip_int64_t index = zip_file_add(zip, AFile.FName.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive did not take the source, so it is freed here; entry still owns any
        // TEntrySource and frees it on the throw.
        zip_source_free(data);
        throw zipFailure(zip);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (entry) {
        // Owned by the writer from here: libzip calls it until the archive goes.
        entry->setIndex(index);
        // Only files with data of their own reach the scheduler, with the size the walk recorded.
        AInputs.push_back({AFile.FPath, AFile.FSize});
        AWriter.FSources.push_back(std::move(entry));
    } else if (zip_set_file_compression(zip, at, ZIP_CM_STORE, 0) != 0) {
        throw zipFailure(zip);
    }
    setMetadata(zip, at, AFile);
}

void TBackup::setMetadata(zip_t* AZip, zip_uint64_t AIndex, const TSourceFile& AFile) const {
    const std::string stamp = extendedTimestamp(AFile.FMtime);
    // The calls stop at the first failure. The mode goes in the high 16 bits, so 0100644 becomes
    // 0x81A40000; when extendedTimestamp gives nothing, no extra field is written.
    const bool written =
        FCalls.FSetMtime(AZip, AIndex, AFile.FMtime, 0) == 0 &&
        FCalls.FSetAttributes(AZip, AIndex, 0, ZIP_OPSYS_UNIX,
                              static_cast<zip_uint32_t>(AFile.FMode & 0xFFFF) << 16) == 0 &&
        (stamp.empty() ||
         FCalls.FSetExtraField(AZip, AIndex, cExtendedTimestampId, ZIP_EXTRA_FIELD_NEW,
                               reinterpret_cast<const zip_uint8_t*>(stamp.data()),
                               static_cast<zip_uint16_t>(stamp.size()),
                               ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0);
    if (!written) {
        throw zipFailure(AZip);
    }
}

void TBackup::commit(TZipHandle& AZip, TBackupWriter& AWriter, const TArchiveFile& AFile,
                     const QString& AArchive) {
    // Counted before close with deleted slots excluded, this is the number of entries the written
    // archive will hold.
    AWriter.FEntries = countEntries(AZip.get());
    zip_set_archive_comment(AZip.get(), nullptr, 0);
    zip_register_progress_callback_with_state(AZip.get(), 0.0, &onZipProgress, nullptr, &AWriter);
    zip_register_cancel_callback_with_state(AZip.get(), &onZipCancel, nullptr, &AWriter);

    if (zip_close(AZip.get()) != 0) {
        // A failure a source stored outranks the cancel and libzip's own message, since libzip
        // only sees the abort.
        if (AWriter.FPending) {
            std::rethrow_exception(AWriter.FPending);
        }
        FContext.throwIfCancelled();
        throw Exception(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                            .arg(AArchive, QString::fromUtf8(zip_strerror(AZip.get()))));
    }
    // A successful zip_close frees the handle, so ownership is dropped rather than freed twice.
    AZip.release();
    // A failure stored during a close that still succeeded is raised all the same.
    if (AWriter.FPending) {
        std::rethrow_exception(AWriter.FPending);
    }
    // libzip asks for an archive left empty to be removed instead of written, so an empty archive
    // is written in its place.
    if (AWriter.FEntries == 0 || AFile.removeRequested()) {
        try {
            TArchiveFile::writeEmptyArchive(AArchive.toStdString());
        } catch (const TSystemError& AError) {
            throw Exception(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                                .arg(AArchive, systemErrorText(AError.code())));
        }
    }
    FContext.reportTotal(100);
}
