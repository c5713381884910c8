#pragma once

// Owns one file, socket or pipe descriptor and closes it.
class TFileDescriptor final {
public:
    TFileDescriptor() = default;
    explicit TFileDescriptor(int AFd)
        : FFd(AFd) {}
    ~TFileDescriptor() { reset(); }
    TFileDescriptor(TFileDescriptor&& AOther) noexcept
        : FFd(AOther.release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& AOther) noexcept;
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int fd() const { return FFd; }
    bool valid() const { return FFd >= 0; }
    int release();
    void reset(int AFd = -1);
    // Closes now and reports the result: the last chance to see a failed write-back.
    // Returns the errno of a failed close, 0 on success.
    int close();

private:
    int FFd = -1;
};
