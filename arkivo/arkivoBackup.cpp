/*
 * Builds or updates a ZIP archive from a folder tree with libzip, with Deflate done ahead of time
 * by a shared TParallelDeflater. run opens the archive through TArchiveFile and collects the
 * source files in name order. It adds one callback-backed entry per non-empty file and gives the
 * deflater the same files in the same order; empty files get a stored empty buffer. During
 * zip_close libzip queries each TEntrySource, which pulls its blocks from the deflater with
 * next(). Blocks are matched to sources only by count, so sources must be read in the order their
 * inputs were listed. TBackupWriter holds what the sources and the progress and cancel callbacks
 * share, including the first exception thrown inside a callback, which run rethrows after
 * zip_close.
 */
#include "arkivoBackup.h"

#include "arkivoArchiveFile.h"
#include "arkivoDeflate.h"
#include "arkivoProgress.h"
#include "arkivoZipFormat.h"

#include <QDir>
#include <QFileInfo>

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Also fixes how many blocks a source expects: a 614400-byte file gives (614400 + 262143) / 262144
// = 3 blocks.
constexpr std::size_t cBlockSize = 256 * 1024;

// Only the last component counts; since hidden folders are skipped themselves, nothing below them
// is ever reached.
bool isHidden(const fs::path& APath) {
    const std::string name = APath.filename().string();
    return !name.empty() && name[0] == '.';
}

// Compares whole path components, not characters, so "/data/x2" is not inside "/data/x". A path
// equal to the root counts as inside. Both sides are expected to be canonical for this to hold.
bool isInside(const fs::path& AInner, const fs::path& ARoot) {
    auto inner = AInner.begin();
    for (auto part = ARoot.begin(); part != ARoot.end(); ++part, ++inner) {
        if (inner == AInner.end() || *inner != *part) {
            return false;
        }
    }
    return true;
}

// APrefix is AFolder's entry name with a trailing "/" ("" at the root). A listing error ends that
// folder's listing with what was read so far; an error on one entry skips just that entry.
void collectFolder(const fs::path& AFolder, const std::string& APrefix, const fs::path& ARoot,
                   const fs::path& AExclude, std::vector<TSourceFile>& AFiles) {
    std::error_code error;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(AFolder, error), end; !error && it != end; it.increment(error)) {
        if (!isHidden(it->path())) {
            children.push_back(*it);
        }
    }
    // Sorting each folder by name gives a stable order for the collected list and thus for the new
    // archive entries, whatever order the directory returns.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const auto& child : children) {
        const std::string name = APrefix + child.path().filename().string();
        // symlink_status does not follow links, so a link to a folder is never recursed into and
        // link loops cannot occur.
        const auto status = child.symlink_status(error);
        if (error) {
            continue;
        }
        if (fs::is_directory(status)) {
            collectFolder(child.path(), name + "/", ARoot, AExclude, AFiles);
            continue;
        }
        // canonical resolves every link in the chain; the final target must be a regular file
        // under the canonical root. FPath keeps the link's own path.
        if (fs::is_symlink(status)) {
            const fs::path target = fs::canonical(child.path(), error);
            if (error || !isInside(target, ARoot) || !fs::is_regular_file(target, error)) {
                continue;
            }
        } else if (!fs::is_regular_file(status)) {
            continue;
        }
        const std::string path = child.path().string();
        // Size, time and mode come from fstat on the descriptor actually opened. O_NONBLOCK keeps
        // open from waiting if the path has become a FIFO since the status check. Files that
        // cannot be opened are skipped silently.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        // The archive being written is matched by file identity, not by name, so another path or
        // link to it is also left out.
        if (!ok || (!AExclude.empty() && fs::equivalent(child.path(), AExclude, error))) {
            continue;
        }
        // FSize is only what the file was now; the bytes actually read later are counted
        // separately in TEntrySource::FRead.
        AFiles.push_back({name, path, static_cast<std::uint64_t>(info.st_size), info.st_mtime,
                          static_cast<unsigned>(info.st_mode)});
    }
}

// Worst-case Deflate size of AInput bytes cut into ABlocks blocks.
std::uint64_t deflateBoundOf(std::uint64_t AInput, std::uint64_t ABlocks) {
    // Example: 1048576 bytes in 4 blocks gives 1048576 + 512 + 128 + 64 = 1049280.
    return AInput + (AInput >> 11) + ABlocks * 32 + 64;
}

class TBackupWriter;

// The data of one new entry as libzip reads it: already deflated by the
// parallel deflater, or the file itself when Deflate would not make it smaller.
class TEntrySource final {
public:
    TEntrySource(TBackupWriter& AOwner, const TSourceFile& AFile);
    void setIndex(zip_int64_t AIndex) { FIndex = AIndex; }
    ~TEntrySource();
    TEntrySource(const TEntrySource&) = delete;
    TEntrySource& operator=(const TEntrySource&) = delete;

    static zip_int64_t callback(void* AState, void* AData, zip_uint64_t ALength,
                                zip_source_cmd_t ACommand);

private:
    zip_int64_t handle(void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand);
    void decide();
    void take(bool AHold);
    void hold(TDeflateBlock&& ABlock);
    zip_int64_t readDeflated(unsigned char* AData, std::size_t ALength);
    zip_int64_t readStored(unsigned char* AData, std::size_t ALength);
    void report(std::uint64_t ADone);

    // Points into the file list built in run, which outlives zip_close.
    TBackupWriter& FOwner;
    const TSourceFile& FFile;
    // Set once zip_file_add has returned the index; decide uses it to switch the entry to Store.
    zip_int64_t FIndex = -1;
    zip_error_t FError;
    enum class TMethod { mdUndecided, mdDeflate, mdStore } FMethod = TMethod::mdUndecided;

    // FBlocksPlanned comes from FSize; FBlocksTaken counts the blocks taken from the shared
    // deflater.
    std::uint64_t FBlocksPlanned = 0;
    std::uint64_t FBlocksTaken = 0;
    // FRead and FCompressed are totals over the blocks taken so far; FCrc is the running CRC of
    // the uncompressed bytes.
    std::uint64_t FRead = 0;
    std::uint64_t FCompressed = 0;
    std::uint32_t FCrc = 0;

    // Blocks taken before the method is known: kept in memory up to cHoldInMemory, then appended
    // to the unlinked temporary file FSpill.
    std::deque<std::vector<unsigned char>> FHeld;
    std::uint64_t FHeldBytes = 0;
    int FSpill = -1;
    std::uint64_t FSpillSize = 0;
    std::uint64_t FSpillOffset = 0;
    // The block currently being copied out to libzip, read from FCurrentPos onward.
    std::vector<unsigned char> FCurrent;
    std::size_t FCurrentPos = 0;

    // Used only for Store, which rereads the file from disk.
    int FRawFd = -1;
    std::uint64_t FRawOffset = 0;
    int FLastPercent = -1;
};

class TBackupWriter final {
public:
    // AZip may be null here; run sets FZip once the archive is open, before zip_close can call
    // back.
    TBackupWriter(zip_t* AZip, TJobContext& AContext, std::string ASpillFolder)
        : FZip(AZip)
        , FContext(AContext)
        , FSpillFolder(std::move(ASpillFolder)) {}

    zip_t* FZip;
    TJobContext& FContext;
    std::string FSpillFolder;
    std::unique_ptr<TParallelDeflater> FDeflater;
    std::deque<std::unique_ptr<TEntrySource>> FSources;
    // The first exception thrown inside any callback. Once it is set, guarded runs nothing more
    // and onZipCancel asks libzip to stop.
    std::exception_ptr FPending;
    // FEntries counts named entries and is the denominator of the overall progress; FWritten is
    // the last entry count reported.
    std::int64_t FEntries = 0;
    std::int64_t FWritten = 0;

    // Runs a report from inside a libzip callback, where no exception may pass.
    bool guarded(const std::function<void()>& AWork) {
        // Only the first failure is kept; later work is skipped rather than stacking errors.
        if (FPending) {
            return false;
        }
        try {
            AWork();
            return true;
        } catch (...) {
            FPending = std::current_exception();
            return false;
        }
    }
};

// 16 MiB of deflated output per source before spilling to disk.
constexpr std::uint64_t cHoldInMemory = 16u << 20;

TEntrySource::TEntrySource(TBackupWriter& AOwner, const TSourceFile& AFile)
    : FOwner(AOwner)
    , FFile(AFile)
    , FBlocksPlanned((AFile.FSize + cBlockSize - 1) / cBlockSize) {
    zip_error_init(&FError);
}

TEntrySource::~TEntrySource() {
    if (FSpill >= 0) {
        ::close(FSpill);
    }
    if (FRawFd >= 0) {
        ::close(FRawFd);
    }
    zip_error_fini(&FError);
}

// Turns a failed or skipped handle into libzip's error protocol. ERROR reports the cancelled code,
// and FREE and CLOSE return 0 so libzip's cleanup is not blocked.
zip_int64_t TEntrySource::callback(void* AState, void* AData, zip_uint64_t ALength,
                                   zip_source_cmd_t ACommand) {
    auto* self = static_cast<TEntrySource*>(AState);
    zip_int64_t result = -1;
    if (!self->FOwner.guarded([&] { result = self->handle(AData, ALength, ACommand); })) {
        if (ACommand == ZIP_SOURCE_ERROR) {
            zip_error_set(&self->FError, ZIP_ER_CANCELLED, 0);
            return zip_error_to_data(&self->FError, AData, ALength);
        }
        if (ACommand == ZIP_SOURCE_FREE || ACommand == ZIP_SOURCE_CLOSE) {
            return 0;
        }
        zip_error_set(&self->FError, ZIP_ER_CANCELLED, 0);
        return -1;
    }
    return result;
}

// Reports only when the whole-number percent changes, so a large file does not flood the window.
void TEntrySource::report(std::uint64_t ADone) {
    const int percent =
        percentOf(static_cast<std::int64_t>(ADone), static_cast<std::int64_t>(FFile.FSize));
    if (percent != FLastPercent) {
        FLastPercent = percent;
        FOwner.FContext.reportItem(QString::fromStdString(FFile.FName), percent);
    }
}

// next() hands out the deflater's next block. Because every source shares it, this must be the
// source libzip is handling now. AHold is true while decide is still choosing and false while
// streaming to libzip.
void TEntrySource::take(bool AHold) {
    TDeflateBlock block = FOwner.FDeflater->next();
    if (!block.FError.empty()) {
        throw Exception(
            QStringLiteral("Não foi possível ler o arquivo \"%1\": %2")
                .arg(QString::fromStdString(FFile.FPath), QString::fromStdString(block.FError)));
    }
    ++FBlocksTaken;
    // Block CRCs are merged with each block's uncompressed length. The totals use FRead, the bytes
    // read, rather than FSize.
    FCrc = static_cast<std::uint32_t>(
        crc32_combine(FCrc, block.FCrc, static_cast<z_off_t>(block.FRead)));
    FRead += block.FRead;
    FCompressed += block.FData.size();
    if (AHold) {
        hold(std::move(block));
    } else {
        FCurrent = std::move(block.FData);
        FCurrentPos = 0;
    }
    report(FRead);
}

void TEntrySource::hold(TDeflateBlock&& ABlock) {
    // Once spilling starts, every later block goes to the file too, so the order stays: all held
    // blocks first, then the spill file.
    if (FSpill < 0 && FHeldBytes + ABlock.FData.size() <= cHoldInMemory) {
        FHeldBytes += ABlock.FData.size();
        FHeld.push_back(std::move(ABlock.FData));
        return;
    }
    if (FSpill < 0) {
        std::string pattern = FOwner.FSpillFolder + "/.arkivo-spill-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // Created in the archive's folder and unlinked at once, so only the descriptor keeps it
        // and it vanishes when that is closed.
        FSpill = ::mkstemp(name.data());
        if (FSpill < 0) {
            throw Exception(QStringLiteral("Não foi possível criar um arquivo temporário em \"%1\"")
                                .arg(QString::fromStdString(FOwner.FSpillFolder)));
        }
        ::unlink(name.data());
    }
    std::size_t done = 0;
    // write may be partial; loop until the whole block is written.
    while (done < ABlock.FData.size()) {
        const ssize_t n = ::write(FSpill, ABlock.FData.data() + done, ABlock.FData.size() - done);
        if (n < 0) {
            throw Exception(
                QStringLiteral("Não foi possível gravar um arquivo temporário em \"%1\"")
                    .arg(QString::fromStdString(FOwner.FSpillFolder)));
        }
        done += static_cast<std::size_t>(n);
    }
    FSpillSize += done;
}

// Deflate is kept unless its whole output is larger than the file, which is only
// known at the end; meanwhile blocks are held. Once the output so far plus the
// worst case for the rest cannot exceed the file, the rest streams straight on.
void TEntrySource::decide() {
    // Example: a 1048576-byte file in 4 blocks. Before any block, the bound 1049280 exceeds the
    // size, so one block is held. If it deflates to 100000 bytes, the rest is 786432 + 384 + 96 +
    // 64 = 786976. Since 100000 + 786976 <= 1048576, Deflate is chosen and the rest streams.
    while (FMethod == TMethod::mdUndecided) {
        if (FBlocksTaken == FBlocksPlanned) {
            // With every block in hand, the real sizes are compared, using FRead in case the file
            // changed since it was collected.
            if (FCompressed > FRead) {
                FMethod = TMethod::mdStore;
                // Held output is dropped; Store rereads the file from disk in readStored.
                FHeld.clear();
                FHeldBytes = 0;
                if (FSpill >= 0) {
                    ::close(FSpill);
                    FSpill = -1;
                }
                if (zip_set_file_compression(FOwner.FZip, static_cast<zip_uint64_t>(FIndex),
                                             ZIP_CM_STORE, 0) != 0) {
                    throw Exception(QString::fromUtf8(zip_strerror(FOwner.FZip)));
                }
            } else {
                FMethod = TMethod::mdDeflate;
            }
            break;
        }
        // Clamped at zero when more was read than FSize said, for a file that grew.
        const std::uint64_t rest = FFile.FSize > FRead ? FFile.FSize - FRead : 0;
        if (FCompressed + deflateBoundOf(rest, FBlocksPlanned - FBlocksTaken) <= FFile.FSize) {
            FMethod = TMethod::mdDeflate;
            break;
        }
        take(true);
    }
}

zip_int64_t TEntrySource::readDeflated(unsigned char* AData, std::size_t ALength) {
    // Loops until a non-empty block is current, drawing first from held blocks, then the spill
    // file, then fresh blocks. Empty blocks are passed over. It returns 0 only at the true end.
    while (FCurrentPos == FCurrent.size()) {
        FCurrent.clear();
        FCurrentPos = 0;
        if (!FHeld.empty()) {
            FCurrent = std::move(FHeld.front());
            FHeld.pop_front();
        } else if (FSpill >= 0 && FSpillOffset < FSpillSize) {
            // The spill file is read back in pieces of at most 1 MiB.
            FCurrent.resize(std::min<std::uint64_t>(1u << 20, FSpillSize - FSpillOffset));
            const ssize_t n =
                ::pread(FSpill, FCurrent.data(), FCurrent.size(), static_cast<off_t>(FSpillOffset));
            // Zero also counts as failure, since FSpillSize says more bytes should be there.
            if (n <= 0) {
                throw Exception(QStringLiteral("Não foi possível ler um arquivo temporário"));
            }
            FCurrent.resize(static_cast<std::size_t>(n));
            FSpillOffset += static_cast<std::uint64_t>(n);
        } else if (FBlocksTaken < FBlocksPlanned) {
            take(false);
        } else {
            return 0;
        }
    }
    const std::size_t n = std::min(ALength, FCurrent.size() - FCurrentPos);
    std::copy_n(FCurrent.data() + FCurrentPos, n, AData);
    FCurrentPos += n;
    return static_cast<zip_int64_t>(n);
}

zip_int64_t TEntrySource::readStored(unsigned char* AData, std::size_t ALength) {
    // Store sends exactly FRead bytes, the size STAT reported.
    if (FRawOffset >= FRead) {
        return 0;
    }
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(ALength, FRead - FRawOffset));
    const ssize_t n = ::pread(FRawFd, AData, wanted, static_cast<off_t>(FRawOffset));
    if (n < 0) {
        throw Exception(QStringLiteral("Não foi possível ler o arquivo \"%1\"")
                            .arg(QString::fromStdString(FFile.FPath)));
    }
    FRawOffset += static_cast<std::uint64_t>(n);
    return n;
}

zip_int64_t TEntrySource::handle(void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand) {
    switch (ACommand) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    // libzip asks for STAT before reading, so decide runs here and the method is fixed by then.
    // The first STAT also announces the file at 0%.
    case ZIP_SOURCE_STAT: {
        if (FLastPercent < 0) {
            report(0);
        }
        decide();
        auto* result = static_cast<zip_stat_t*>(AData);
        zip_stat_init(result);
        result->valid = ZIP_STAT_COMP_METHOD | ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        result->mtime = FFile.FMtime;
        if (FMethod == TMethod::mdStore) {
            result->comp_method = ZIP_CM_STORE;
            result->size = FRead;
            return sizeof(zip_stat_t);
        }
        // While blocks are still outstanding, only the expected uncompressed size is known. Once
        // all blocks are taken, exact sizes and the CRC are given.
        result->comp_method = ZIP_CM_DEFLATE;
        result->size = FFile.FSize;
        if (FBlocksTaken == FBlocksPlanned) {
            result->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
            result->size = FRead;
            result->comp_size = FCompressed;
            result->crc = FCrc;
        }
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
        // Deflate needs nothing opened here; its data comes from held blocks and the deflater.
        if (FMethod == TMethod::mdStore) {
            FRawFd = ::open(FFile.FPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (FRawFd < 0) {
                throw Exception(QStringLiteral("Não foi possível abrir o arquivo \"%1\"")
                                    .arg(QString::fromStdString(FFile.FPath)));
            }
            FRawOffset = 0;
        }
        return 0;
    case ZIP_SOURCE_READ:
        if (FMethod == TMethod::mdStore) {
            return readStored(static_cast<unsigned char*>(AData), ALength);
        }
        return readDeflated(static_cast<unsigned char*>(AData), ALength);
    case ZIP_SOURCE_CLOSE:
        // Thousands of sources live until the archive is closed: keep none of their data.
        std::vector<unsigned char>().swap(FCurrent);
        FHeld.clear();
        if (FRawFd >= 0) {
            ::close(FRawFd);
            FRawFd = -1;
        }
        // Marks the file complete at 100%.
        report(FFile.FSize);
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&FError, AData, ALength);
    case ZIP_SOURCE_FREE:
        // The object itself is owned by TBackupWriter::FSources, not freed here.
        return 0;
    default:
        zip_error_set(&FError, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// AProgress is the fraction of the whole close and becomes a count of entries written; 1e-6
// absorbs rounding just below a whole number. Overall progress is scaled to 90%: 3 of 10 entries
// gives percentOf(27, 100). run reports 100 at the very end.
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

// A nonzero result makes libzip stop the close: a pending exception or a cancel.
int onZipCancel(zip_t*, void* AState) {
    auto* writer = static_cast<TBackupWriter*>(AState);
    return writer->FPending || writer->FContext.cancelled() ? 1 : 0;
}

struct TZipDiscard {
    // Frees the handle without writing anything; run releases the pointer after a successful
    // close.
    void operator()(zip_t* AZip) const { zip_discard(AZip); }
};

QString zipErrorText(int ACode) {
    zip_error_t error;
    zip_error_init_with_code(&error, ACode);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

} // namespace

// The root is made canonical so that it compares with canonical link targets in isInside. If it
// cannot be resolved, the list is empty.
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

TBackup::TBackup(QString ASourceDir, QString AArchive, TJobContext& AContext)
    : FSourceDir(std::move(ASourceDir))
    , FArchive(std::move(AArchive))
    , FContext(AContext) {}

void TBackup::run() {
    // Relative paths are taken from the current folder.
    const QString archive = QDir::cleanPath(QDir::current().absoluteFilePath(FArchive));
    requireZipName(archive);
    const QString folder = QFileInfo(archive).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw Exception(QStringLiteral("Não foi possível criar a pasta \"%1\"").arg(folder));
    }
    const std::string archivePath = archive.toStdString();

    auto archiveFile = std::make_unique<TArchiveFile>(archivePath);
    // Declared before the archive: libzip frees the entry sources when it closes.
    TBackupWriter writer(nullptr, FContext, folder.toStdString());
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = archiveFile->createSource(&error);
    // Stays MEMORY if createSource returned null.
    int code = ZIP_ER_MEMORY;
    std::unique_ptr<zip_t, TZipDiscard> zip;
    if (source != nullptr) {
        zip.reset(zip_open_from_source(source, ZIP_CREATE, &error));
        code = zip_error_code_zip(&error);
        if (!zip) {
            // On failure the source is still the caller's to free.
            zip_source_free(source);
        }
    }
    zip_error_fini(&error);
    if (!zip) {
        throw Exception(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2")
                            .arg(archive, zipErrorText(code)));
    }

    const QString sourceDir = QDir::cleanPath(QDir::current().absoluteFilePath(FSourceDir));
    const QFileInfo sourceInfo(sourceDir);
    // Checked here because collectSourceFiles just returns an empty list for an unreadable folder.
    if (!sourceInfo.isDir() || !sourceInfo.isExecutable() || !sourceInfo.isReadable()) {
        throw Exception(
            QStringLiteral("Não foi possível entrar na pasta de origem \"%1\"").arg(sourceDir));
    }
    // The archive itself is excluded in case it lies inside the source tree.
    const std::vector<TSourceFile> files = collectSourceFiles(sourceDir.toStdString(), archivePath);

    writer.FZip = zip.get();
    std::vector<TParallelDeflater::TInput> inputs;
    for (const TSourceFile& file : files) {
        // An existing entry with the same name is found so that it can be replaced.
        const zip_int64_t old = zip_name_locate(zip.get(), file.FName.c_str(), ZIP_FL_ENC_GUESS);
        std::unique_ptr<TEntrySource> entry;
        zip_source_t* data = nullptr;
        // Empty files get an empty buffer, no deflater input, and Store further down.
        if (file.FSize == 0) {
            data = zip_source_buffer(zip.get(), nullptr, 0, 0);
        } else {
            entry = std::make_unique<TEntrySource>(writer, file);
            data = zip_source_function(zip.get(), &TEntrySource::callback, entry.get());
        }
        if (data == nullptr) {
            throw Exception(QString::fromUtf8(zip_strerror(zip.get())));
        }
        if (old >= 0) {
            // A fresh entry rather than an in-place replacement: no stale extra
            // fields, and its method can still be chosen while it is written.
            zip_delete(zip.get(), static_cast<zip_uint64_t>(old));
        }
        const zip_int64_t index =
            zip_file_add(zip.get(), file.FName.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The source was not attached to the archive, so it is freed here.
            zip_source_free(data);
            throw Exception(QString::fromUtf8(zip_strerror(zip.get())));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        zip_file_set_mtime(zip.get(), at, file.FMtime, 0);
        // The Unix mode goes in the upper 16 bits: regular file mode 0100644 (0x81A4) becomes
        // 0x81A40000.
        zip_file_set_external_attributes(zip.get(), at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(file.FMode & 0xFFFF) << 16);
        // Added to both headers only when extendedTimestamp returns bytes.
        const std::string stamp = extendedTimestamp(file.FMtime);
        if (!stamp.empty()) {
            zip_file_extra_field_set(zip.get(), at, cExtendedTimestampId, ZIP_EXTRA_FIELD_NEW,
                                     reinterpret_cast<const zip_uint8_t*>(stamp.data()),
                                     static_cast<zip_uint16_t>(stamp.size()),
                                     ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
        }
        if (file.FSize == 0) {
            zip_set_file_compression(zip.get(), at, ZIP_CM_STORE, 0);
        } else {
            entry->setIndex(index);
            // inputs, FSources and the added entries share one order; take relies on that to pair
            // blocks with sources.
            inputs.push_back({file.FPath, file.FSize});
            writer.FSources.push_back(std::move(entry));
        }
    }
    // Compression level 6, with the same block size that FBlocksPlanned assumes.
    writer.FDeflater =
        std::make_unique<TParallelDeflater>(std::move(inputs), FContext.threads(), 6, cBlockSize);

    // Counts entries that still have a name, kept old ones plus new ones.
    for (zip_int64_t i = 0, n = zip_get_num_entries(zip.get(), 0); i < n; ++i) {
        if (zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW) != nullptr) {
            ++writer.FEntries;
        }
    }
    zip_set_archive_comment(zip.get(), nullptr, 0);
    zip_register_progress_callback_with_state(zip.get(), 0.0, &onZipProgress, nullptr, &writer);
    zip_register_cancel_callback_with_state(zip.get(), &onZipCancel, nullptr, &writer);

    // Errors are reported in priority order: an exception from a callback first, then a cancel,
    // then libzip's own message.
    if (zip_close(zip.get()) != 0) {
        if (writer.FPending) {
            std::rethrow_exception(writer.FPending);
        }
        FContext.throwIfCancelled();
        throw Exception(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                            .arg(archive, QString::fromUtf8(zip_strerror(zip.get()))));
    }
    // On success zip_close has already freed the handle, so it must not be discarded again.
    zip.release();
    if (writer.FPending) {
        std::rethrow_exception(writer.FPending);
    }
    // When no entries remain, or archiveFile->removeRequested() is true, writeEmptyArchive
    // rewrites the path.
    if (writer.FEntries == 0 || archiveFile->removeRequested()) {
        try {
            TArchiveFile::writeEmptyArchive(archivePath);
        } catch (const std::exception& AError) {
            throw Exception(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                                .arg(archive, QString::fromLocal8Bit(AError.what())));
        }
    }
    FContext.reportTotal(100);
}
