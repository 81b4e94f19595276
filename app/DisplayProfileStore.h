// The program's own record of which profile is assigned to which display: a small INI file beside the
// settings, keyed by the display's identity (its EDID serial, else its model and maker, else the output
// name), holding the assigned absolute path. Reading is cheap: the file is read again only when it
// changed on disk.
#pragma once

#include <QHash>
#include <QString>

class DisplayProfileStore {
public:
    // The store in the given file; an empty name means the default file beside the settings.
    explicit DisplayProfileStore(const QString& fileName = QString());

    // The key of a display: "edid:<maker>:<product>:<serial>" when the EDID carries a serial,
    // "model:<maker>:<model>" when there is a model, else "output:<name>".
    static QString keyFor(const QString& edidSerial, const QString& maker, const QString& model,
                          const QString& outputName);

    // The path assigned to the key; empty when none or when the recorded path is not absolute.
    QString path(const QString& key) const;
    // Records an absolute path for the key (an empty path removes the entry); false when the file
    // cannot be written.
    bool setPath(const QString& key, const QString& path);

    QString fileName() const { return fileName_; }
    // How many times the file has been read (parsed) by this store; for tests of the caching.
    int readCount() const { return reads_; }

    // Whether the path names a regular file that opens as an RGB display-class ICC profile: the check
    // every backend makes before it assigns a profile. Never blocks on a FIFO or a device.
    static bool isRgbDisplayProfileFile(const QString& path);

private:
    // Reads the file again when its size or modification time changed since the last read.
    void refresh() const;

    QString fileName_;
    mutable QHash<QString, QString> paths_;  // decoded key -> recorded path
    mutable qint64 size_ = -1;               // of the file when last read; -1: not read, or missing
    mutable qint64 mtimeMs_ = -1;
    mutable bool loaded_ = false;
    mutable int reads_ = 0;
};
