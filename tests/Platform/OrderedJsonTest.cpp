#include "Platform/Llama/OrderedJson.h"

#include <gtest/gtest.h>

namespace {

TEST(OrderedJson, StringsKeepEveryCodePointAndKeysTheirOrder)
{
    struct Case {
        QByteArray json;
        std::optional<QString> written;
    };
    const Case cases[] = {
        {R"({"name":"\uFEFFx"})", QString::fromUtf16(u"{\"name\": \"\uFEFFx\"}")},
        {"[\"\xEF\xBB\xBFx\", \"y\xEF\xBB\xBF\"]", QString::fromUtf16(u"[\"\uFEFFx\", \"y\uFEFF\"]")},
        {R"(["\ud83d\ude00", "\u00e9\u00C9"])", QString::fromUtf16(u"[\"\U0001F600\", \"\u00e9\u00c9\"]")},
        {R"({"b":1,"a":[true,null,-2.5e3],"c":{}})", QStringLiteral(R"({"b": 1, "a": [true, null, -2.5e3], "c": {}})")},
        {R"(["a\/b\"c\\d\n\t\u0001"])", QStringLiteral(R"(["a/b\"c\\d\n\t\u0001"])")},
        {R"(["\u12"])", std::nullopt},
        {R"(["\u0x12"])", std::nullopt},
        {R"(["\x"])", std::nullopt},
        {"[\"tab\there\"]", std::nullopt},
        {R"(["open)", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        const std::optional<QString> written = OrderedJson::templateStyle(c.json);
        // Presence is compared first, so an input that was wrongly accepted prints what was
        // written.
        ASSERT_EQ(written.has_value(), c.written.has_value()) << written.value_or(QString()).toStdString();
        if (written) {
            EXPECT_EQ(written->toStdString(), c.written->toStdString());
        }
    }
}

} // namespace
