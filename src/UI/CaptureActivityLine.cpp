/*
 * Shows, in a row of fixed height, a spinner while transcribing, an animated waveform while
 * hearing speech, and a caption that names the activity. setFlags reduces the two capture flags to
 * one Activity, then shows or hides each widget and sets the caption from it. Only the widget that
 * matches the activity is visible. The static activity and text functions hold that mapping, so it
 * can be checked without any widgets.
 */
#include "UI/CaptureActivityLine.h"

#include "UI/ActivityIndicator.h"
#include "UI/UIStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {

// The waveform symbol with its bars lit one after another, for as long as
// it shows.
class WaveformIndicator final : public QWidget {
public:
    // Five bars at 180 ms a step, so one full sweep of the lit bar takes 900 ms.
    explicit WaveformIndicator(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(16, 14);
        m_timer.setInterval(180);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // Wraps the lit index around through 0 to 4.
            m_lit = (m_lit + 1) % int(std::size(heights));
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor base = UIStyle::foreground(UIStyle::Level::secondary, palette());
        const double barWidth = 2.2;
        // Spreads the bars over the whole width: (16 − 2.2 × 5) / 4 = 1.25 px between bars, so the
        // first bar starts at the left edge and the last one ends at the right edge.
        const double gap = (width() - barWidth * std::size(heights)) / (std::size(heights) - 1);
        for (int i = 0; i < int(std::size(heights)); ++i) {
            // Each height is a fraction of the widget's height, and the bar is centred vertically.
            // For example, 0.4 × 14 = 5.6 px tall, with its top at 4.2 px.
            const double h = heights[i] * height();
            const QRectF bar(i * (barWidth + gap), (height() - h) / 2, barWidth, h);
            QPainterPath path;
            path.addRoundedRect(bar, barWidth / 2, barWidth / 2);
            painter.fillPath(path,
                             i == m_lit ? palette().color(QPalette::WindowText) : UIStyle::withOpacity(base, 0.6));
        }
    }
    // The timer runs only while the indicator is shown, so a hidden waveform schedules no
    // repaints.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }

private:
    static constexpr double heights[] = {0.4, 0.8, 1.0, 0.6, 0.35};
    int m_lit = 0;
    QTimer m_timer;
};

} // namespace

CaptureActivityLine::CaptureActivityLine(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(lineHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_spinner = new ActivityIndicator(14, 0.7, this);
    m_waveform = new WaveformIndicator(this);
    m_label = new QLabel(this);
    UIStyle::setText(m_label, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    row->addWidget(m_spinner);
    row->addWidget(m_waveform);
    row->addWidget(m_label);
    row->addStretch(1);
    // Starts in the quiet state, with the spinner, waveform and caption all hidden until the first
    // real setFlags.
    setFlags(false, false);
}

CaptureActivityLine::Activity CaptureActivityLine::activity(bool isHearingSpeech, bool isTranscribing)
{
    // Transcribing wins even while speech is also heard: (true, true) gives transcribing.
    if (isTranscribing)
        return Activity::transcribing;
    return isHearingSpeech ? Activity::hearing : Activity::quiet;
}

QString CaptureActivityLine::text(Activity activity)
{
    switch (activity) {
    case Activity::transcribing:
        return QStringLiteral("Transcribing…");
    case Activity::hearing:
        return QStringLiteral("Listening…");
    case Activity::quiet:
        return {};
    }
    // Reached only for a value outside the enumeration.
    return {};
}

void CaptureActivityLine::setFlags(bool isHearingSpeech, bool isTranscribing)
{
    m_activity = activity(isHearingSpeech, isTranscribing);
    m_spinner->setVisible(m_activity == Activity::transcribing);
    m_waveform->setVisible(m_activity == Activity::hearing);
    m_label->setText(text(m_activity));
    m_label->setVisible(m_activity != Activity::quiet);
}

QString CaptureActivityLine::shownText() const
{
    // isVisibleTo(this) judges the label against this line only, so the answer does not depend on
    // whether the line itself is on screen. In the quiet state the result is empty.
    return m_label->isVisibleTo(this) ? m_label->text() : QString();
}
