/*
 * Supplies libzip with each new entry's data through a source callback. The bytes come as deflated
 * blocks from the owner's deflate scheduler, taken in input order. Before libzip learns the
 * method, STAT runs decide, which takes blocks and holds them, in memory and then in an unlinked
 * spill file, until a worst-case bound shows Deflate cannot exceed the file or every block is in.
 * If Deflate came out larger, the entry switches to store, and OPEN and READ reread the file
 * itself. On CLOSE a piece table may go into the central directory and every buffer is freed.
 */
#include "EntrySource.h"

#include "PieceTable.h"
#include "Progress.h"
#include "Skips.h"
#include "SystemError.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Worst-case Deflate size of AInput bytes cut into ABlocks blocks.
std::uint64_t deflateBoundOf(std::uint64_t AInput, std::uint64_t ABlocks) {
    // The input plus 0.1%, plus 64 bytes per block and 64 more. Example: 4194304 bytes in one
    // block give 4194304 + 4194 + 64 + 64 = 4198626.
    return AInput + AInput / 1000 + ABlocks * 64 + 64;
}

// Held deflated blocks of one entry may take up to 16 MiB of memory; beyond that they go to the
// spill file.
constexpr std::uint64_t cHoldInMemory = 16u << 20;

// Why AFile could not be read now that it is written.
TSourceSkipped unreadable(const TSourceFile& AFile, const QString& AError) {
    struct stat info {};
    // A missing path means the file was removed. Otherwise an open attempt gives the errno to
    // describe, and if the file opens, the read error passed in is the reason.
    if (::lstat(AFile.FPath.c_str(), &info) != 0 && errno == ENOENT) {
        return {AFile.FName, QStringLiteral("removido durante o backup")};
    }
    const TFileDescriptor fd(::open(AFile.FPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return {AFile.FName, skipReason(errno)};
    }
    return {AFile.FName, QStringLiteral("não foi possível ler (%1)").arg(AError)};
}

} // namespace

TSourceSkipped::TSourceSkipped(std::string AName, QString AReason)
    : Exception(QStringLiteral("%1: %2").arg(displayName(AName), AReason))
    , FName(std::move(AName))
    , FReason(std::move(AReason)) {}

TEntrySource::TEntrySource(TBackupWriter& AOwner, const TSourceFile& AFile)
    : FOwner(AOwner)
    , FFile(AFile)
    , FBlocksPlanned(deflateBlocksFor(AFile.FSize, AOwner.FDeflateOptions)) {
    zip_error_init(&FError);
}

TEntrySource::~TEntrySource() {
    zip_error_fini(&FError);
}

zip_int64_t TEntrySource::callback(void* AState, void* AData, zip_uint64_t ALength,
                                   zip_source_cmd_t ACommand) {
    auto* self = static_cast<TEntrySource*>(AState);
    zip_int64_t result = -1;
    // guarded returns false if an earlier callback already failed or this one throws; the
    // exception stays pending in the owner.
    if (!self->FOwner.guarded([&] { result = self->handle(AData, ALength, ACommand); })) {
        // For ERROR the cancel code is written into the data for libzip to read; FREE and CLOSE
        // still succeed so that libzip can tear the source down.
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

void TEntrySource::report(std::uint64_t ADone) {
    const int percent =
        percentOf(static_cast<std::int64_t>(ADone), static_cast<std::int64_t>(FFile.FSize));
    // Reports only when the percent value changes, not on every block.
    if (percent != FLastPercent) {
        FLastPercent = percent;
        FOwner.FContext.reportItem(QString::fromStdString(FFile.FName), percent);
    }
}

void TEntrySource::take(bool AHold) {
    TDeflateBlock block = FOwner.FDeflater->next();
    // A block carrying an error text means its file could not be read; it is thrown as a skip of
    // this file.
    if (!block.FError.isEmpty()) {
        throw unreadable(FFile, block.FError);
    }
    ++FBlocksTaken;
    // crc32_combine appends the block's CRC, computed over FRead bytes, to the running CRC, so the
    // entry's CRC is built without rereading the data.
    FCrc = static_cast<std::uint32_t>(
        crc32_combine(FCrc, block.FCrc, static_cast<z_off_t>(block.FRead)));
    FRead += block.FRead;
    FCompressed += block.FLarger ? block.FRead + 1 : block.FData.size();
    // Once one block does not stand alone or exceeds 32 bits, sizes stop being collected for the
    // rest of the entry.
    FPiecesAlone = FPiecesAlone && block.FAlone && block.FData.size() <= UINT32_MAX;
    if (FPiecesAlone) {
        FPieceSizes.push_back(static_cast<std::uint32_t>(block.FData.size()));
    }
    if (AHold) {
        hold(std::move(block));
    } else {
        FCurrent = std::move(block.FData);
        FCurrentPos = 0;
    }
    report(FRead);
}

void TEntrySource::hold(TDeflateBlock&& ABlock) {
    // Once a spill file exists every later block goes there too, so held data stays in order:
    // memory first, then the file, which is the order readDeflated drains them.
    if (!FSpill.valid() && FHeldBytes + ABlock.FData.size() <= cHoldInMemory) {
        FHeldBytes += ABlock.FData.size();
        FHeld.push_back(std::move(ABlock.FData));
        return;
    }
    spill(ABlock.FData);
}

void TEntrySource::spill(const std::vector<unsigned char>& AData) {
    const QString folder = QString::fromStdString(FOwner.FSpillFolder);
    if (!FSpill.valid()) {
        std::string name = FOwner.FSpillFolder + "/.arkivo-spill-XXXXXX";
        // mkostemp fills in the XXXXXX and opens the file; the name is unlinked at once, so the
        // space is freed when the descriptor closes.
        FSpill.reset(::mkostemp(name.data(), O_CLOEXEC));
        if (!FSpill.valid()) {
            throw Exception(QStringLiteral("Não foi possível criar um arquivo temporário em \"%1\"")
                                .arg(folder));
        }
        ::unlink(name.c_str());
    }
    std::size_t done = 0;
    while (done < AData.size()) {
        const ssize_t n = ::write(FSpill.fd(), AData.data() + done, AData.size() - done);
        // A write interrupted by a signal is retried, and short writes loop until every byte is
        // out.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw Exception(
                QStringLiteral("Não foi possível gravar um arquivo temporário em \"%1\"")
                    .arg(folder));
        }
        done += static_cast<std::size_t>(n);
    }
    FSpillSize += done;
}

// Written once the last piece is out, into the central directory only: the
// local header is already on disk by then.
void TEntrySource::recordPieces() {
    const std::size_t pieceSize = FOwner.FDeflateOptions.FBlockSize;
    // Written only for a deflated entry of two or more pieces, every one taken, standing alone and
    // sized, with a piece size that fits in 32 bits.
    if (FMethod != TMethod::mdDeflate || FBlocksPlanned < 2 || FBlocksTaken != FBlocksPlanned ||
        !FPiecesAlone || FPieceSizes.size() != FBlocksPlanned || pieceSize > UINT32_MAX) {
        return;
    }
    const std::string field =
        encodePieceTable({static_cast<std::uint32_t>(pieceSize), std::move(FPieceSizes)});
    FPieceSizes.clear();
    // FPiecesAlone false makes a second call return early.
    FPiecesAlone = false;
    if (field.empty()) {
        return;
    }
    if (zip_file_extra_field_set(FOwner.FZip, static_cast<zip_uint64_t>(FIndex), cPieceTableId,
                                 ZIP_EXTRA_FIELD_NEW,
                                 reinterpret_cast<const zip_uint8_t*>(field.data()),
                                 static_cast<zip_uint16_t>(field.size()), ZIP_FL_CENTRAL) != 0) {
        throw Exception(QString::fromUtf8(zip_strerror(FOwner.FZip)));
    }
}

// Thousands of sources live until the archive is closed: keep none of their
// data, nor the disk space of a spill file.
void TEntrySource::release() {
    // Swapping with an empty vector frees its capacity, which clear alone keeps.
    std::vector<unsigned char>().swap(FCurrent);
    FHeld.clear();
    FHeldBytes = 0;
    // Closing the spill descriptor frees its disk space, since its name was already unlinked.
    FSpill.reset();
    FRawFd.reset();
}

// Deflate is kept unless its whole output is larger than the file, which is only
// known at the end; meanwhile blocks are held. Once the output so far plus the
// worst case for the rest cannot exceed the file, the rest streams straight on.
void TEntrySource::decide() {
    while (FMethod == TMethod::mdUndecided) {
        // With every block in, the exact sizes decide: 1000 bytes read and 1010 compressed choose
        // store.
        if (FBlocksTaken == FBlocksPlanned) {
            if (FCompressed > FRead) {
                FMethod = TMethod::mdStore;
                // The held deflated data is dropped, as the file itself will be read.
                release();
                if (zip_set_file_compression(FOwner.FZip, static_cast<zip_uint64_t>(FIndex),
                                             ZIP_CM_STORE, 0) != 0) {
                    throw Exception(QString::fromUtf8(zip_strerror(FOwner.FZip)));
                }
            } else {
                FMethod = TMethod::mdDeflate;
            }
            break;
        }
        const std::uint64_t rest = FFile.FSize > FRead ? FFile.FSize - FRead : 0;
        // Example: a file of 10000000 bytes in 3 planned blocks has bound 10000000 + 10000 + 192 +
        // 64 = 10010256, too large, so a block is taken. If 4194304 bytes became 1000000, the rest
        // bound is 5805696 + 5805 + 128 + 64 = 5811693, and 1000000 + 5811693 <= 10000000 chooses
        // Deflate. For a one-block file the bound always exceeds the size, so its block is always
        // taken first.
        if (FCompressed + deflateBoundOf(rest, FBlocksPlanned - FBlocksTaken) <= FFile.FSize) {
            FMethod = TMethod::mdDeflate;
            break;
        }
        // A last block with nothing held before it needs no holding room.
        const bool last = FBlocksTaken + 1 == FBlocksPlanned;
        // An unheld last block becomes FCurrent; if store is then chosen, release drops it with
        // the rest.
        take(!(last && FHeld.empty() && !FSpill.valid()));
    }
}

zip_int64_t TEntrySource::readDeflated(unsigned char* AData, std::size_t ALength) {
    // Buffers drain in order: held blocks, then the spill file in reads of up to 1 MiB, then
    // blocks still to take, which stream without holding.
    while (FCurrentPos == FCurrent.size()) {
        FCurrent.clear();
        FCurrentPos = 0;
        if (!FHeld.empty()) {
            FCurrent = std::move(FHeld.front());
            FHeld.pop_front();
        } else if (FSpill.valid() && FSpillOffset < FSpillSize) {
            FCurrent.resize(std::min<std::uint64_t>(1u << 20, FSpillSize - FSpillOffset));
            const ssize_t n = ::pread(FSpill.fd(), FCurrent.data(), FCurrent.size(),
                                      static_cast<off_t>(FSpillOffset));
            // A read of 0 before FSpillSize is reached counts as a failure, as those bytes were
            // written.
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
    // Stored reads stop at FRead, the size reported to libzip and covered by the CRC, even if the
    // file has grown since.
    if (FRawOffset >= FRead) {
        return 0;
    }
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(ALength, FRead - FRawOffset));
    const ssize_t n = ::pread(FRawFd.fd(), AData, wanted, static_cast<off_t>(FRawOffset));
    if (n < 0) {
        throw unreadable(FFile, systemErrorText(errno));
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
    case ZIP_SOURCE_STAT: {
        // The first STAT reports 0% so the entry shows before any block is waited on.
        if (FLastPercent < 0) {
            report(0);
        }
        // decide may wait on the scheduler and take several blocks; libzip needs the method from
        // this stat.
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
        result->comp_method = ZIP_CM_DEFLATE;
        // Until every block is taken, only the size from the walk is given; compressed size and
        // CRC are added once the numbers are final.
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
        if (FMethod == TMethod::mdStore) {
            FRawFd.reset(::open(FFile.FPath.c_str(), O_RDONLY | O_CLOEXEC));
            if (!FRawFd.valid()) {
                throw unreadable(FFile, systemErrorText(errno));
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
        // CLOSE records the piece table, frees the buffers and reports the entry complete, in that
        // order.
        recordPieces();
        release();
        report(FFile.FSize);
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&FError, AData, ALength);
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        zip_error_set(&FError, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}
