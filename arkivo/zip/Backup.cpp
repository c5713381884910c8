#include "Backup.h"

#include "ArchiveFile.h"
#include "EntrySource.h"
#include "FileDescriptor.h"
#include "Progress.h"
#include "SystemError.h"
#include "ZipFormat.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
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

bool isHidden(const fs::path& APath) {
    const std::string name = APath.filename().string();
    return !name.empty() && name[0] == '.';
}

bool isInside(const fs::path& AInner, const fs::path& ARoot) {
    auto inner = AInner.begin();
    for (auto part = ARoot.begin(); part != ARoot.end(); ++part, ++inner) {
        if (inner == AInner.end() || *inner != *part) {
            return false;
        }
    }
    return true;
}

void collectFolder(const fs::path& AFolder, const std::string& APrefix, const fs::path& ARoot,
                   const fs::path& AExclude, std::vector<TSourceFile>& AFiles) {
    std::error_code error;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(AFolder, error), end; !error && it != end; it.increment(error)) {
        if (!isHidden(it->path())) {
            children.push_back(*it);
        }
    }
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& child : children) {
        const std::string name = APrefix + child.path().filename().string();
        // Entry names are UTF-8; a name in another encoding cannot be one.
        if (QString::fromStdString(name).toStdString() != name) {
            continue;
        }
        const auto status = child.symlink_status(error);
        if (error) {
            continue;
        }
        if (fs::is_directory(status)) {
            collectFolder(child.path(), name + "/", ARoot, AExclude, AFiles);
            continue;
        }
        if (fs::is_symlink(status)) {
            const fs::path target = fs::canonical(child.path(), error);
            if (error || !isInside(target, ARoot) || !fs::is_regular_file(target, error)) {
                continue;
            }
        } else if (!fs::is_regular_file(status)) {
            continue;
        }
        const std::string path = child.path().string();
        const TFileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid()) {
            continue;
        }
        struct stat info {};
        const bool ok = ::fstat(fd.fd(), &info) == 0 && S_ISREG(info.st_mode);
        if (!ok || (!AExclude.empty() && fs::equivalent(child.path(), AExclude, error))) {
            continue;
        }
        AFiles.push_back({name, path, static_cast<std::uint64_t>(info.st_size), info.st_mtime,
                          static_cast<unsigned>(info.st_mode)});
    }
}

void onZipProgress(zip_t*, double AProgress, void* AState) {
    auto* writer = static_cast<TBackupWriter*>(AState);
    const auto written = static_cast<std::int64_t>(
        std::floor(AProgress * static_cast<double>(writer->FEntries) + 1e-6));
    if (written > writer->FWritten && written <= writer->FEntries) {
        writer->FWritten = written;
        writer->guarded(
            [&] { writer->FContext.reportTotal(percentOf(9 * written, 10 * writer->FEntries)); });
    }
}

int onZipCancel(zip_t*, void* AState) {
    auto* writer = static_cast<TBackupWriter*>(AState);
    return writer->FPending || writer->FContext.cancelled() ? 1 : 0;
}

Exception zipFailure(zip_t* AZip) {
    return Exception(QString::fromUtf8(zip_strerror(AZip)));
}

// Entries with a name: those libzip still holds after the deletions.
std::int64_t countEntries(zip_t* AZip) {
    std::int64_t count = 0;
    for (zip_int64_t i = 0, n = zip_get_num_entries(AZip, 0); i < n; ++i) {
        if (zip_get_name(AZip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW) != nullptr) {
            ++count;
        }
    }
    return count;
}

} // namespace

std::vector<TSourceFile> collectSourceFiles(const std::string& ASourceDir,
                                            const std::string& AExclude) {
    std::error_code error;
    const fs::path root = fs::canonical(ASourceDir, error);
    std::vector<TSourceFile> files;
    if (!error) {
        collectFolder(root, "", root, AExclude, files);
    }
    return files;
}

TBackup::TBackup(QString ASourceDir, QString AArchive, TJobContext& AContext,
                 TEntryMetadataCalls ACalls, TDeflateOptions ADeflate)
    : FSourceDir(std::move(ASourceDir))
    , FArchive(std::move(AArchive))
    , FContext(AContext)
    , FCalls(ACalls)
    , FDeflate(ADeflate) {
    FDeflate.FThreads = FContext.threads();
}

void TBackup::run() {
    const QString archive = archivePath();
    TArchiveFile archiveFile(archive.toStdString());
    // The entry sources read these files until the archive is closed.
    std::vector<TSourceFile> files;
    // Declared before the archive: libzip frees the entry sources when it closes.
    TBackupWriter writer(nullptr, FContext, QFileInfo(archive).absolutePath().toStdString());
    TZipHandle zip = open(archiveFile, archive);
    files = collect(archive.toStdString());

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
    const QString archive = QDir::cleanPath(QDir::current().absoluteFilePath(FArchive));
    requireZipName(archive);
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
    if (!sourceInfo.isDir() || !sourceInfo.isExecutable() || !sourceInfo.isReadable()) {
        throw Exception(
            QStringLiteral("Não foi possível entrar na pasta de origem \"%1\"").arg(sourceDir));
    }
    return collectSourceFiles(sourceDir.toStdString(), AArchive);
}

void TBackup::addEntry(TBackupWriter& AWriter, const TSourceFile& AFile,
                       std::vector<TDeflateScheduler::TInput>& AInputs) const {
    zip_t* const zip = AWriter.FZip;
    const zip_int64_t old = zip_name_locate(zip, AFile.FName.c_str(), ZIP_FL_ENC_GUESS);
    std::unique_ptr<TEntrySource> entry;
    zip_source_t* data = nullptr;
    if (AFile.FSize == 0) {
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
        zip_source_free(data);
        throw zipFailure(zip);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (entry) {
        // Owned by the writer from here: libzip calls it until the archive goes.
        entry->setIndex(index);
        AInputs.push_back({AFile.FPath, AFile.FSize});
        AWriter.FSources.push_back(std::move(entry));
    } else if (zip_set_file_compression(zip, at, ZIP_CM_STORE, 0) != 0) {
        throw zipFailure(zip);
    }
    setMetadata(zip, at, AFile);
}

void TBackup::setMetadata(zip_t* AZip, zip_uint64_t AIndex, const TSourceFile& AFile) const {
    const std::string stamp = extendedTimestamp(AFile.FMtime);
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
    AWriter.FEntries = countEntries(AZip.get());
    zip_set_archive_comment(AZip.get(), nullptr, 0);
    zip_register_progress_callback_with_state(AZip.get(), 0.0, &onZipProgress, nullptr, &AWriter);
    zip_register_cancel_callback_with_state(AZip.get(), &onZipCancel, nullptr, &AWriter);

    if (zip_close(AZip.get()) != 0) {
        if (AWriter.FPending) {
            std::rethrow_exception(AWriter.FPending);
        }
        FContext.throwIfCancelled();
        throw Exception(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                            .arg(AArchive, QString::fromUtf8(zip_strerror(AZip.get()))));
    }
    AZip.release();
    if (AWriter.FPending) {
        std::rethrow_exception(AWriter.FPending);
    }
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
