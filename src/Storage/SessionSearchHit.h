#pragma once

#include <QString>
#include <QUuid>

// One row of the ranked full-text result.
struct SessionSearchHit {
    QUuid id;
    double score = 0; // negated BM25: larger is better
    QString excerpt; // snippet of the transcript column
    friend bool operator==(const SessionSearchHit &, const SessionSearchHit &) = default;
};
