/*
 * Builds the benchmark inputs and the reference unit of work: an NFS-e lot grown to a byte size by
 * repeating the RPS of the one-RPS sample, and one raw NSS signature of a fixed SHA-1 digest. Qt's
 * slots macro is set aside around the NSS headers.
 */
#include "SignBench.h"

#pragma push_macro("slots")
#undef slots
#include <cryptohi.h>
#include <secoid.h>
#pragma pop_macro("slots")

#include "TestFiles.h"

#include <QCryptographicHash>

#include <cstdlib>

// A lot of RPS of about ASize bytes, made from the one-RPS sample.
QString lotOfSize(qsizetype ASize) {
    const QString sample =
        QString::fromUtf8(readBytes(sourcePath("norvasign/tests/data/nfse-lote-um-rps.xml")));
    // 10 is the length of "<ListaRps>", so rps is the text between the tags.
    const qsizetype begin = sample.indexOf("<ListaRps>") + 10;
    const qsizetype end = sample.indexOf("</ListaRps>");
    const QString rps = sample.mid(begin, end - begin);
    QString lot = sample;
    // Stops once another RPS would overshoot by more than half its size. With a 2000-byte sample,
    // a 1500-byte RPS and a target of 5120, the lot grows to 3500, then 5000, and stops there.
    while (lot.toUtf8().size() + rps.toUtf8().size() / 2 < ASize) {
        lot.insert(lot.indexOf("</ListaRps>"), rps);
    }
    return lot;
}

void rawSign(SECKEYPrivateKey* AKey) {
    // The digest is computed once and shared by all threads.
    static const QByteArray digest = QCryptographicHash::hash("NFS-e", QCryptographicHash::Sha1);
    SECItem result{siBuffer, nullptr, 0};
    SECItem hash{siBuffer, reinterpret_cast<unsigned char*>(const_cast<char*>(digest.constData())),
                 static_cast<unsigned>(digest.size())};
    // Any signing failure aborts, so no failed call is ever counted.
    if (SGN_Digest(AKey, SEC_OID_SHA1, &result, &hash) != SECSuccess) {
        std::abort();
    }
    // PR_FALSE frees the signature data only; the SECItem itself lives on the stack.
    SECITEM_FreeItem(&result, PR_FALSE);
}
