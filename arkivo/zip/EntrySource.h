#pragma once

#include "DeflateScheduler.h"
#include "FileDescriptor.h"
#include "Job.h"

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A file the backup takes: its entry name and what it was when collected.
struct TSourceFile final {
    std::string FName; // relative, "/"-separated, UTF-8
    std::string FPath; // absolute path to read
    std::uint64_t FSize = 0;
    std::time_t FMtime = 0;
    unsigned FMode = 0;
    std::string FLinkTarget; // a symbolic link's target, stored as the entry's data
};

// A file that could not be read when its entry was written (removed or made
// unreadable since the walk): the backup leaves it out and writes the rest.
class TSourceSkipped final : public Exception {
public:
    TSourceSkipped(std::string AName, QString AReason);
    const std::string& name() const { return FName; }
    const QString& reason() const { return FReason; }

private:
    std::string FName;
    QString FReason;
};

class TBackupWriter;

// The data of one new entry as libzip reads it: already deflated by the
// deflate scheduler, or the file itself when Deflate would not make it smaller.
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
    void spill(const std::vector<unsigned char>& AData);
    void release();
    zip_int64_t readDeflated(unsigned char* AData, std::size_t ALength);
    zip_int64_t readStored(unsigned char* AData, std::size_t ALength);
    void report(std::uint64_t ADone);
    void recordPieces();

    TBackupWriter& FOwner;
    const TSourceFile& FFile;
    zip_int64_t FIndex = -1;
    zip_error_t FError;
    enum class TMethod { mdUndecided, mdDeflate, mdStore } FMethod = TMethod::mdUndecided;

    std::uint64_t FBlocksPlanned = 0;
    std::uint64_t FBlocksTaken = 0;
    std::uint64_t FRead = 0;
    std::uint64_t FCompressed = 0;
    std::uint32_t FCrc = 0;
    // Compressed size of each piece, while every piece stands alone.
    std::vector<std::uint32_t> FPieceSizes;
    bool FPiecesAlone = true;

    std::deque<std::vector<unsigned char>> FHeld;
    std::uint64_t FHeldBytes = 0;
    TFileDescriptor FSpill;
    std::uint64_t FSpillSize = 0;
    std::uint64_t FSpillOffset = 0;
    std::vector<unsigned char> FCurrent;
    std::size_t FCurrentPos = 0;

    TFileDescriptor FRawFd;
    std::uint64_t FRawOffset = 0;
    int FLastPercent = -1;
};

// What the entry sources of one archive share while libzip writes it.
class TBackupWriter final {
public:
    TBackupWriter(zip_t* AZip, TJobContext& AContext, std::string ASpillFolder)
        : FZip(AZip)
        , FContext(AContext)
        , FSpillFolder(std::move(ASpillFolder)) {}

    zip_t* FZip;
    TJobContext& FContext;
    std::string FSpillFolder;
    TDeflateOptions FDeflateOptions;
    std::unique_ptr<TDeflateScheduler> FDeflater;
    std::deque<std::unique_ptr<TEntrySource>> FSources;
    std::exception_ptr FPending;
    std::int64_t FEntries = 0;
    std::int64_t FWritten = 0;

    // Runs a report from inside a libzip callback, where no exception may pass.
    bool guarded(const std::function<void()>& AWork) {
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
