/*
 * Shows the language model's state in the settings pane, read through Qt properties of a backend
 * object instead of a fixed interface. The constructor builds the progress bar, the symbol and
 * text row, the retry button and a caption, then connects the notify signals of the backend's
 * modelState, modelProgress and label properties, where present, to refreshFromBackend. That feeds
 * the progress to a retry countdown and calls refresh, which the countdown's tick also calls;
 * refresh turns the published values into a StateRow through stateRow and applies it. Retrying
 * works only when the backend is a ChatBackend.
 */
#include "UI/ModelSettings.h"

#include "Backends/ChatBackend.h"
#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "ModelPreparation/ModelSubject.h"
#include "UI/RetryCountdown.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaProperty>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

template <typename T> T published(const QObject *object, const char *name)
{
    // A null object or a missing property yields a default-constructed T, so a backend that
    // publishes nothing reads as a default state with empty name and progress.
    return object ? object->property(name).value<T>() : T{};
}

} // namespace

ModelSettings::StateRow ModelSettings::stateRow(const ModelState &state, const ModelDownloadProgress &progress,
                                                const QString &label, const QString &modelName)
{
    switch (state.kind) {
    case ModelState::Kind::idle:
        // Idle: moon symbol, no colour (refresh then uses the secondary level), no bar, no retry.
        return {QStringLiteral("moon.zzz"),
                QStringLiteral("Not loaded — it will load when you next ask for a response"), std::nullopt};
    case ModelState::Kind::preparing:
        // The same words while a model already on disk is being loaded.
        return {QString(), QStringLiteral("Downloading… ") + progress.summary(), std::nullopt, true, progress.fraction};
    case ModelState::Kind::ready:
        return {QStringLiteral("checkmark.circle.fill"), QStringLiteral("Ready — ") + label,
                UIStyle::SystemColor::green};
    case ModelState::Kind::failed:
        // The failure names the model in its language role; only this kind offers a retry.
        return {QStringLiteral("exclamationmark.triangle.fill"),
                state.failureText(ModelSubject::of(ModelSubject::Role::language, modelName)),
                UIStyle::SystemColor::red,
                false,
                0,
                true};
    }
    // Reached only for a kind outside the listed ones; an empty row hides symbol, bar and retry.
    return {};
}

ModelSettings::ModelSettings(QObject *backend, QWidget *parent)
    : QWidget(parent)
    , m_backend(backend)
    , m_chat(dynamic_cast<ChatBackend *>(backend))
{
    auto *box = new QGroupBox(this);
    auto *layout = new QVBoxLayout(box);

    // While preparing, the bar stands above the progress line.
    m_progress = new QProgressBar(box);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);

    auto *row = new QHBoxLayout;
    m_symbol = new QLabel(box);
    m_symbol->setAlignment(Qt::AlignTop);
    m_text = new QLabel(box);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true); // a long failure is never cut
    row->addWidget(m_symbol);
    row->addWidget(m_text, 1);
    layout->addLayout(row);

    m_retry = new QPushButton(QStringLiteral("Try again"), box);
    m_retry->setFlat(true);
    m_retry->setCursor(Qt::PointingHandCursor);
    UIStyle::setForeground(m_retry, [](const QPalette &palette) { return UIStyle::accent(palette); });
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // Not awaited: the pane learns the outcome from the published state.
        if (m_chat && m_backend)
            fireAndForget(m_chat->prepareModel(), lcLocalBackend);
    });
    auto *retryRow = new QHBoxLayout;
    retryRow->addWidget(m_retry);
    retryRow->addStretch();
    layout->addLayout(retryRow);

    auto *caption = new QLabel(QStringLiteral("Echo and Full Assistant run on this computer. Nothing you say is sent "
                                              "anywhere, in any mode."),
                               box);
    caption->setWordWrap(true);
    UIStyle::setText(caption, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    layout->addWidget(caption);

    auto *outer = new QVBoxLayout(this);
    outer->addWidget(box);
    outer->addStretch();

    m_countdown = new RetryCountdown(this);
    connect(m_countdown, &RetryCountdown::tick, this, &ModelSettings::refresh);

    // Follows whatever the backend publishes about its model.
    const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfSlot("refreshFromBackend()"));
    for (const char *name : {"modelState", "modelProgress", "label"}) {
        const QMetaObject *meta = backend ? backend->metaObject() : nullptr;
        const int index = meta ? meta->indexOfProperty(name) : -1;
        // Properties without a notify signal are skipped; modelName gets no connection and is read
        // afresh on each refresh.
        if (index >= 0 && meta->property(index).hasNotifySignal())
            connect(backend, meta->property(index).notifySignal(), this, refreshSlot);
    }
    // Fills the pane once before any signal fires.
    refreshFromBackend();
}

void ModelSettings::refreshFromBackend()
{
    // Only backend changes refeed the countdown; a tick calls refresh directly so the countdown is
    // not handed its progress again.
    m_countdown->follow(published<ModelDownloadProgress>(m_backend, "modelProgress"));
    refresh();
}

void ModelSettings::refresh()
{
    const QString name = published<QString>(m_backend, "modelName");
    const ModelState state = published<ModelState>(m_backend, "modelState");
    StateRow row = stateRow(state, published<ModelDownloadProgress>(m_backend, "modelProgress"),
                            m_chat ? m_chat->label() : QString(), name);
    // The countdown's line replaces the progress text only while preparing.
    if (state.isPreparing())
        row.text = m_countdown->line().value_or(row.text);
    m_text->setText(row.text);
    // One tint serves both text and symbol, so they share a colour; a row without a colour takes
    // the secondary foreground.
    const auto tint = [color = row.color](const QPalette &palette) {
        return color ? UIStyle::color(*color, palette) : UIStyle::foreground(UIStyle::Level::secondary, palette);
    };
    UIStyle::setForeground(m_text, tint);
    // The progress line is a caption; the desktop's sans fonts draw digits of
    // equal width, so it does not jitter as it counts.
    m_text->setFont(row.showsProgress ? UIStyle::font(UIStyle::TextStyle::caption) : font());
    m_symbol->setVisible(!row.symbol.isEmpty());
    if (!row.symbol.isEmpty())
        UIStyle::setSymbol(m_symbol, row.symbol, 16, tint);
    m_progress->setVisible(row.showsProgress);
    // Set even while the bar is hidden; the value is truncated, so 0.4567 gives 456.
    m_progress->setValue(int(std::clamp(row.fraction, 0.0, 1.0) * 1000));
    m_retry->setVisible(row.offersRetry);
}
