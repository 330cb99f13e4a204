/*
 * Shows one model's preparation as a stacked row whose parts are shown or hidden by the model's
 * state. display stores the state, progress and load offer, hands the progress to a retry
 * countdown and calls redisplay; the countdown's tick calls redisplay again, so the retry line
 * counts down without new data arriving. Both links call the same retry callback.
 */
#include "UI/ModelRow.h"

#include "UI/ActivityIndicator.h"
#include "UI/PlainButton.h"
#include "UI/RetryCountdown.h"
#include "UI/UIStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

ModelRow::ModelRow(const QString &title, const QString &subject, QWidget *parent)
    : QWidget(parent)
    , m_titleText(title)
    , m_subject(subject)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    m_spinner = new ActivityIndicator(14, 1.0, this);
    m_symbol = new QLabel(this);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(UIStyle::font(UIStyle::TextStyle::callout));
    head->addWidget(m_spinner, 0, Qt::AlignTop);
    head->addWidget(m_symbol, 0, Qt::AlignTop);
    head->addWidget(m_title, 1);
    stack->addLayout(head);

    m_bar = new QProgressBar(this);
    // Per-mille resolution; redisplay scales the fraction to this range.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    stack->addWidget(m_bar);

    m_status = new QLabel(this);
    m_status->setFont(UIStyle::monospacedFont(UIStyle::TextStyle::caption));
    m_status->setWordWrap(true);
    UIStyle::setForeground(m_status, UIStyle::Level::secondary);
    stack->addWidget(m_status);

    m_tryAgain = new PlainButton(QStringLiteral("Try again"), {}, this);
    m_tryAgain->setLook(PlainButton::Look::link);
    // retry is read at click time, so a callback assigned after construction is the one that runs;
    // "Load now" below calls the same one.
    connect(m_tryAgain, &PlainButton::clicked, this, [this] { retry(); });
    stack->addWidget(m_tryAgain);

    m_load = new PlainButton(QStringLiteral("Load now"), {}, this);
    m_load->setLook(PlainButton::Look::link);
    connect(m_load, &PlainButton::clicked, this, [this] { retry(); });
    stack->addWidget(m_load);

    m_countdown = new RetryCountdown(this);
    // A tick redraws from the stored state rather than calling display, so the countdown is not
    // fed its progress again.
    connect(m_countdown, &RetryCountdown::tick, this, &ModelRow::redisplay);

    // Starts idle with no progress and no load offer, so the spinner shows until the first real
    // display.
    display(ModelState::idle(), {}, false);
}

QString ModelRow::statusLine(const ModelDownloadProgress &progress)
{
    // Above 0.999 the download counts as done and the remaining time is loading: 0.9995 reads
    // "Loading…", 0.998 reads "Downloading… " and the summary.
    if (progress.fraction > 0.999)
        return QStringLiteral("Loading…");
    return QStringLiteral("Downloading… ") + progress.summary();
}

void ModelRow::display(const ModelState &state, const ModelDownloadProgress &progress, bool offerLoad)
{
    m_state = state;
    m_progressShown = progress;
    m_offerLoad = offerLoad;
    m_countdown->follow(progress);
    redisplay();
}

void ModelRow::redisplay()
{
    using Kind = ModelState::Kind;
    const ModelState &state = m_state;
    const ModelDownloadProgress &progress = m_progressShown;
    const bool offerLoad = m_offerLoad;
    const QFont callout = UIStyle::font(UIStyle::TextStyle::callout);
    // Symbols are as tall as a callout line so they sit level with the title.
    const int symbolSide = QFontMetrics(callout).height();
    // For an idle model offerLoad picks exactly one of the spinner and "Load now"; the bar and
    // status show only while preparing, "Try again" only on failure.
    m_spinner->setVisible(state.kind == Kind::idle && !offerLoad);
    m_symbol->setVisible(state.kind == Kind::ready || state.kind == Kind::failed);
    m_bar->setVisible(state.kind == Kind::preparing);
    m_status->setVisible(state.kind == Kind::preparing);
    m_tryAgain->setVisible(state.kind == Kind::failed);
    m_load->setVisible(state.kind == Kind::idle && offerLoad);

    switch (state.kind) {
    case Kind::idle:
        m_title->setText(m_titleText);
        UIStyle::setForeground(m_title, UIStyle::Level::secondary);
        break;
    case Kind::preparing:
        m_title->setText(m_titleText);
        UIStyle::setForeground(m_title, UIStyle::Level::primary);
        // Out-of-range fractions are pinned to 0..1 first, then rounded: 0.4567 gives 456.7 and
        // the bar value 457.
        m_bar->setValue(int(std::lround(std::clamp(progress.fraction, 0.0, 1.0) * 1000)));
        // While the countdown has a line (waiting for the next attempt) it replaces the download
        // status.
        m_status->setText(m_countdown->line().value_or(statusLine(progress)));
        break;
    case Kind::ready:
        m_title->setText(m_titleText);
        UIStyle::setForeground(m_title, UIStyle::SystemColor::green);
        UIStyle::setSymbol(m_symbol, QStringLiteral("checkmark.circle.fill"), symbolSide,
                           [](const QPalette &p) { return UIStyle::color(UIStyle::SystemColor::green, p); });
        break;
    case Kind::failed:
        // The failure in place of the title, naming the model as every other
        // view names it: the rows of two models that failed alike must not
        // read the same.
        m_title->setText(state.failureText(m_subject));
        UIStyle::setForeground(m_title, UIStyle::SystemColor::red);
        UIStyle::setSymbol(m_symbol, QStringLiteral("exclamationmark.triangle.fill"), symbolSide,
                           [](const QPalette &p) { return UIStyle::color(UIStyle::SystemColor::red, p); });
        break;
    }
}
