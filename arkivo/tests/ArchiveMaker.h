/*
 * Test helper that writes zip archives through libzip, so tests can feed the extractor entries
 * with names, methods, Unix modes and host systems of their choosing. Entries are added one by
 * one. close() then writes the file.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zip.h>

#include <list>

// Writes an archive the way another tool could: any names, modes, methods.
class TArchiveMaker final {
public:
    explicit TArchiveMaker(const QString& APath) {
        int error = 0;
        // ZIP_TRUNCATE replaces any file already at APath.
        FZip = zip_open(QFile::encodeName(APath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    }
    zip_int64_t add(const char* AName, const QByteArray& AData, zip_int32_t AMethod = ZIP_CM_STORE,
                    unsigned AUnixMode = 0100644, zip_flags_t AEncoding = ZIP_FL_ENC_UTF_8) {
        // Buffers are kept in a std::list because libzip reads the source data only when the
        // archive is closed, and list elements do not move as more are added. The free flag 0
        // leaves them owned here.
        FData.push_back(AData);
        zip_source_t* source = zip_source_buffer(FZip, FData.back().constData(),
                                                 static_cast<zip_uint64_t>(FData.back().size()), 0);
        const zip_int64_t index = zip_file_add(FZip, AName, source, AEncoding);
        zip_set_file_compression(FZip, static_cast<zip_uint64_t>(index), AMethod, 0);
        // The Unix mode goes in the high 16 bits of the external attributes. Example: 0100644 <<
        // 16 marks a regular file with mode 0644.
        zip_file_set_external_attributes(FZip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         AUnixMode << 16);
        return index;
    }
    // Marks entry AIndex as made on host AHost with external attributes AAttributes.
    void setHost(zip_int64_t AIndex, zip_uint8_t AHost, zip_uint32_t AAttributes) {
        // Overrides the host and attributes that add() set.
        zip_file_set_external_attributes(FZip, static_cast<zip_uint64_t>(AIndex), 0, AHost,
                                         AAttributes);
    }
    zip_t* zip() { return FZip; }
    // The archive is written here; false means libzip refused it.
    bool close() { return zip_close(FZip) == 0; }

private:
    zip_t* FZip = nullptr;
    std::list<QByteArray> FData;
};
