#pragma once

#include "Support/SaveDialog.h"

#include <QList>

#include <optional>

// Answers the save dialog as a person would, and remembers what it was asked.
class AnsweringDialog final : public SaveDialog {
public:
    explicit AnsweringDialog(std::optional<QString> answer)
        : m_answer(std::move(answer))
    {
    }
    std::optional<QString> exec(const Request &request) override
    {
        requests.append(request);
        return m_answer;
    }
    QList<Request> requests;

private:
    std::optional<QString> m_answer;
};
