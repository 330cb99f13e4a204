/*
 * Checks the sentence that ModelState::failed builds around a model name: "could not be loaded",
 * followed by a colon and the message, ending with a full stop.
 */
#include "ModelPreparation/ModelState.h"

#include <gtest/gtest.h>

TEST(ModelState, AFailureReadsAsOneSentenceAboutTheModel)
{
    const QString name = QStringLiteral("The language model (Qwen3.5-4B)");
    struct Case {
        const char *message;
        const char *shown;
    };
    // An empty message ends at "loaded."; "Offline!" gets no added full stop because it already
    // ends in punctuation; a message saying the model could not run on this computer is shown
    // alone, with a full stop added only where it lacks one.
    const Case cases[] = {
        {"", "The language model (Qwen3.5-4B) could not be loaded."},
        {"The disk is full", "The language model (Qwen3.5-4B) could not be loaded: The disk is full."},
        {"Offline!", "The language model (Qwen3.5-4B) could not be loaded: Offline!"},
        {"The language model could not be downloaded: offline",
         "The language model (Qwen3.5-4B) could not be loaded: The language model could not be downloaded: offline."},
        // The engine's refusal already names the model: framed once only.
        {"The language model could not run on this computer: the engine ended on it (signal 11)",
         "The language model could not run on this computer: the engine ended on it (signal 11)."},
        {"The speech model could not run on this computer: bad layer.",
         "The speech model could not run on this computer: bad layer."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ModelState::failed(QString::fromUtf8(c.message)).failureText(name), QString::fromUtf8(c.shown))
            << c.message;
}
