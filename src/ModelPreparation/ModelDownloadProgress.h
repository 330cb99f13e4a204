#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

// The progress of one model's download, as the onboarding rows and the
// settings window show it.
struct ModelDownloadProgress {
    double fraction = 0; // 0 to 1, as the engine reports it
    int completedFiles = 0;
    int totalFiles = 0;
    qint64 downloadedBytes = 0; // the whole models folder at the last measurement
    double bytesPerSecond = 0; // smoothed; 0 while unknown
    int attempt = 1;
    // The folder's size when this download began. The folder is shared by
    // every model, so only what lies above this belongs to this download.
    qint64 baselineBytes = 0;
    // Set while waiting before attempt `attempt`: the length of the wait,
    // counted from when this value was published, and why the previous
    // attempt failed.
    double retryWait = 0;
    QString retryReason = {};

    // Every download is tried this many times.
    static constexpr int attempts = 4;

    bool isWaitingToRetry() const { return retryWait > 0; }
    // "Attempt 1 of 4 failed: <reason>. Retrying in 2 s." while `secondsLeft`
    // is positive, then "… Trying again (attempt 2 of 4)…".
    QString retryLine(double secondsLeft) const;

    // "42% · 310.2 MB · 12.4 MB/s · 25 sec left · retry 2", parts that are
    // unknown left out.
    QString summary() const;
    std::optional<QString> rateLabel() const;
    std::optional<QString> remainingLabel() const;

    // Decimal byte counts in kB, MB or GB ("1 kB" = 1000 bytes).
    static QString formatBytes(qint64 bytes);
    // Rounded to whole megabytes: "about 626 MB".
    static QString formatWholeMegabytes(qint64 bytes);

    bool operator==(const ModelDownloadProgress &) const = default;
};

Q_DECLARE_METATYPE(ModelDownloadProgress)
