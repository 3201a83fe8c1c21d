#include "inventory/dlMerko5WebAPI.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <memory>
#include <regex>
#include <vector>

#include "inventory/dlMerko5QueryConstructor.h"

namespace {

TEST(TMerko5WebAPI, EndpointsByKindOfCall) {
  TMerko5WebAPI api("inv.local:8090", "u", "p", ".\\pluginLog.txt");
  struct Case {
    TMerko5TypeQuery type;
    const char* url;
  };
  const Case cases[] = {
      {tqInfo, "http://inv.local:8090/api/merko5info"},
      {tqExec, "http://inv.local:8090/api/merko5exec"},
      {tqAble, "http://inv.local:8090/api/merko5info"},
      {tqPass, "http://inv.local:8090/api/merko5pass"},
      {tqStruct, "http://inv.local:8090/api/merko5struct"},
  };
  for (const auto& c : cases) EXPECT_EQ(api.GetAddrQuery(c.type), c.url);
  api.SetAddr("h");
  EXPECT_EQ(api.GetAddrQuery(tqExec), "http://h/api/merko5exec");
}

TEST(TMerko5WebAPI, RequestsWithoutInput) {
  TMerko5WebAPI api("h", "", "", "");
  EXPECT_EQ(api.ProcRequest("GGroups"),
            R"({"username": "", "password": "", "procname": "GGroups"})");
  api.SetUser("Кассир");
  api.SetPassword("p\"w");
  EXPECT_EQ(api.ProcRequest(""), R"({"username": "Кассир", "password": "p\"w", "procname": ""})");
}

TEST(TMerko5WebAPI, RequestsWithInputTables) {
  TMerko5WebAPI api("h", "", "", "");
  const std::string prefix = R"({"username": "", "password": "", "procname": )";
  EXPECT_EQ(
      api.GoodsRequest(""),
      prefix + R"("Goods", "Input": [{"head": "209", "original": ["1"], "values": [[null]]}]})");
  EXPECT_EQ(
      api.GoodsRequest("15"),
      prefix + R"("Goods", "Input": [{"head": "209", "original": ["1"], "values": [[15]]}]})");
  EXPECT_EQ(
      api.MUnitsRequest(-1),
      prefix + R"("MUnits", "Input": [{"head": "205", "original": ["1"], "values": [[null]]}]})");
  EXPECT_EQ(
      api.MUnitsRequest(0),
      prefix + R"("MUnits", "Input": [{"head": "205", "original": ["1"], "values": [[0]]}]})");
  EXPECT_EQ(
      api.GoodsPCostExRequest({}),
      prefix + R"("GoodsPCostExList", "Input": [{"head": "210", "original": [], "values": []}]})");

  TMerko5GoodCostList costs(2);
  costs[0] = {1, "{A}", 2, 3, 4, 5, 6, 7};
  costs[1] = {-8, "", 9, 10, 11, 12, 13, 14};
  EXPECT_EQ(api.GoodsPCostExRequest(costs),
            prefix + R"("GoodsPCostExList", "Input": [{"head": "210", "original": ["1", "4", "9", )"
                     R"("61", "206\\1", "106\\1", "42", "38"], "values": [[1, -8], ["{A}", null], )"
                     R"([2, 9], [3, 10], [4, 11], [5, 12], [6, 13], [7, 14]]}]})");
}

TEST(TMerko5WebAPI, ReplODocsPrepareRequest) {
  TMerko5WebAPI api("h", "", "", "");
  EXPECT_EQ(api.ReploDocsPrepareRequest({{"D", "G", "S", "M", 2.7f}}),
            R"({"username": "", "password": "", "procname": "ReplODocsPrepare", "Input": [)"
            R"({"head": "108", "original": ["6"], "values": [[4]]}, )"
            R"({"head": "222", "original": ["221\\31", "210\\4", "221\\226\\4", "9", "55", )"
            R"("210#1\\4"], "values": [["D"], ["G"], ["S"], [2], [0], ["M"]]}]})");

  EXPECT_EQ(api.ReploDocsPrepareRequest({}),
            R"({"username": "", "password": "", "procname": "ReplODocsPrepare", "Input": [)"
            R"({"head": "108", "original": ["6"], "values": [[4]]}, )"
            R"({"head": "222", "original": [], "values": []}]})");

  // Two lines: quantities cut toward zero, an empty modifier sent as null.
  std::string two = api.ReploDocsPrepareRequest(
      {{"2024-05-01", "{G1}", "{S}", "", 0.9f}, {"2024-05-01", "{G2}", "{S}", "{G1}", -1.5f}});
  EXPECT_NE(
      two.find(R"("values": [["2024-05-01", "2024-05-01"], ["{G1}", "{G2}"], ["{S}", "{S}"], )"
               R"([0, -1], [0, 0], [null, "{G1}"]])"),
      std::string::npos)
      << two;
}

// The order request is written directly; it must be the text the query
// constructor makes of the same tables, for any account and any lines.
TEST(TMerko5WebAPI, ReplODocsPrepareRequestIsTheConstructorsText) {
  auto byConstructor = [](const std::string& user, const std::string& password,
                          const TMerko5ReplODocsPrepareList& lines) {
    TQueryConstructor query(user, password, "ReplODocsPrepare");
    auto head = std::make_unique<TFieldConstructor>("108", merkoNone);
    head->Add("6", {"4"}, false);
    query.Add(std::move(head));
    auto table = std::make_unique<TFieldConstructor>("222", merkoNone);
    for (const auto& r : lines) {
      table->AddValue("221\\\\31", r.DateSale, true);
      table->AddValue("210\\\\4", r.GUIDGood, true);
      table->AddValue("221\\\\226\\\\4", r.GUIDSUint, true);
      const float t = std::trunc(r.Quantity);
      table->AddValue("9", std::isfinite(t) ? std::to_string(static_cast<long long>(t)) : "",
                      false);
      table->AddValue("55", "0", false);
      table->AddValue("210#1\\\\4", r.GUIDModifier, true);
    }
    query.Add(std::move(table));
    return query.GetJsonQuery();
  };
  struct Case {
    std::string user;
    std::string password;
    TMerko5ReplODocsPrepareList lines;
  };
  const Case cases[] = {
      {"", "", {}},
      {"Иван \"admin\"", "p\\w\x01d", {{"2024-05-01", "{G1}", "{S}", "", 2.7f}}},
      {"u",
       "p",
       {{"2024-05-01", "{G1}", "{S}", "", 0.9f},
        {"2024-05-01", " ", "\t", "{G1}", -1.5f},
        {"", "{\"G\"}", "Склад\n1", "x\\y", 123456.0f},
        {"2024-05-01", "{G3}", "{S}", "{G2}", std::nanf("")}}},
  };
  for (const Case& c : cases) {
    TMerko5WebAPI api("h", c.user, c.password, "");
    EXPECT_EQ(api.ReploDocsPrepareRequest(c.lines), byConstructor(c.user, c.password, c.lines))
        << c.lines.size() << " lines";
  }
}

TEST(TMerko5WebAPI, ReplGoodsGUID) {
  TMerko5WebAPI api("127.0.0.1:1", "", "", "");
  EXPECT_EQ(api.ReplGoodsGUIDRequest({}), "");
  LastJSONQuery() = "before";
  EXPECT_EQ(api.JSONReplGoodsGUID({}), "");  // no exchange at all
  EXPECT_EQ(LastJSONQuery(), "before");
  TMerko5ReplGoodsGUID_struct a, b;
  a.SetData(5, "{A}");
  b.SetData(6, "{B}");
  EXPECT_EQ(api.ReplGoodsGUIDRequest({a, b}),
            R"({"username": "", "password": "", "procname": "ReplGoodsGuid", "Input": [)"
            R"({"head": "210", "original": ["1", "4"], "values": [[5, 6], ["{A}", "{B}"]]}]})");
}

TEST(ParseMerko5JSON, KeepsNumbersAsWrittenAndRefusesBadTexts) {
  rapidjson::Document doc;
  std::string error;
  ASSERT_TRUE(ParseMerko5JSON(R"({"a": [1.50, 1e2, 12345678901234567890123, -0]})", doc, error));
  const rapidjson::Value& a = doc["a"];
  const char* expected[] = {"1.50", "1e2", "12345678901234567890123", "-0"};
  for (rapidjson::SizeType i = 0; i < 4; ++i) {
    ASSERT_TRUE(a[i].IsString());
    EXPECT_EQ(std::string(a[i].GetString()), expected[i]);
  }

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "The document is empty."},
      {"{\"a\": ", "Invalid value."},
      {"{} x", "The document root must not be followed by other values."},
      {std::string("{}\0{}", 5), "The document root must not be followed by other values."},
      {std::string(100000, '[') + std::string(100000, ']'), "JSON nesting deeper than 500 levels"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseMerko5JSON(c.text, doc, error)) << c.text.substr(0, 20);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    EXPECT_TRUE(doc.IsNull());
  }
  EXPECT_TRUE(ParseMerko5JSON(std::string(500, '[') + std::string(500, ']'), doc, error));
}

TEST(ParseMerko5JSON, KeptNumbersAreToldFromTextsThatLookTheSame) {
  // Enough numbers to need several blocks of the store.
  std::string text = R"({"a": [1.5, "1.5", "x", null, true, -0.25e1)";
  for (int i = 0; i < 3000; ++i) text += ", " + std::to_string(i) + ".125";
  text += "]}";
  TJSONNumberTexts numbers;
  rapidjson::Document doc;
  std::string error;
  ASSERT_TRUE(ParseMerko5JSON(text, doc, error, &numbers)) << error;
  const rapidjson::Value& a = doc["a"];
  const bool isNumber[] = {true, false, false, false, false, true};
  for (rapidjson::SizeType i = 0; i < 6; ++i) EXPECT_EQ(numbers.IsNumber(a[i]), isNumber[i]) << i;
  EXPECT_EQ(std::string(a[5].GetString(), a[5].GetStringLength()), "-0.25e1");
  ASSERT_EQ(a.Size(), 3006u);
  for (rapidjson::SizeType i = 6; i < a.Size(); ++i) {
    ASSERT_TRUE(numbers.IsNumber(a[i])) << i;
    EXPECT_EQ(a[i].GetString(), std::to_string(i - 6) + ".125");
  }
  // Without the store every number is an ordinary string.
  rapidjson::Document plain;
  ASSERT_TRUE(ParseMerko5JSON(text, plain, error));
  EXPECT_FALSE(numbers.IsNumber(plain["a"][0]));
}

// With a store the text is parsed in place in the store's own copy: the
// document must be the same as one parsed by copying, stay whole after the
// caller's text is gone, and refuse the same texts with the same messages.
TEST(ParseMerko5JSON, InPlaceParsingGivesTheSameDocumentAndErrors) {
  auto written = [](const rapidjson::Value& v) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    v.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
  };
  std::vector<std::string> texts = {
      R"({"a":"x\"y\\z\u0041\u0000end","b":[1.5,-2,"\ud83d\ude00"],"Имя":"Группа 1"})",
      R"({"n":12345678901234567890123,"e":"","k\u0000":[[],{}]})",
      std::string("{\"a\": 1}\0{}", 11),
      R"({"a": "unterminated)",
      R"({"a": "\uD800"})",
      "{\"a\": \"\xC3\x28\"}",
  };
  // The parser scans strings and white space 16 bytes at a time: a string or
  // a run of spaces that ends at any place near the end of the text, closed
  // or not.
  for (size_t n = 0; n < 40; ++n) {
    std::string open = R"({"a":")";
    open.append(n, 'x');
    texts.push_back(open);
    texts.push_back(open.append(R"("})"));
    std::string spaces = "[";
    spaces.append(n, ' ');
    texts.push_back(spaces);
    std::string number = "[1";
    number.append(n, ' ');
    texts.push_back(number.append("]"));
  }
  for (const std::string& original : texts) {
    rapidjson::Document copied;
    std::string copyError;
    const bool copyOk = ParseMerko5JSON(original, copied, copyError);
    TJSONNumberTexts numbers;
    rapidjson::Document inPlace;
    std::string inPlaceError;
    auto text = std::make_unique<std::string>(original);
    const bool inPlaceOk = ParseMerko5JSON(*text, inPlace, inPlaceError, &numbers);
    text->assign(text->size(), '#');
    text.reset();
    ASSERT_EQ(inPlaceOk, copyOk) << original;
    EXPECT_EQ(inPlaceError, copyError) << original;
    if (copyOk) {
      EXPECT_EQ(written(inPlace), written(copied)) << original;
    }
  }
}

// An answer parsed in place is moved about (returned, kept in lists): its
// document must still read its texts afterwards, short ones included.
TEST(ParseMerko5JSON, InPlaceAnswerSurvivesBeingMoved) {
  auto parsed = [](const std::string& text) {
    TMerko5Answer answer;
    answer.text = text;
    std::string error;
    EXPECT_TRUE(ParseMerko5JSON(answer.text, answer.doc, error, &answer.numbers)) << error;
    return answer;
  };
  // The list grows one answer at a time, so that the answers in it are moved
  // again each time it takes more room.
  std::vector<TMerko5Answer> answers;
  for (int i = 0; i < 4; ++i) {
    // NOLINTNEXTLINE(performance-inefficient-vector-operation): the moves are what is tested.
    answers.push_back(parsed(R"({"a":"b)" + std::to_string(i) + "\"}"));
  }
  for (int i = 0; i < 4; ++i) {
    const rapidjson::Value& a = answers[static_cast<size_t>(i)].doc["a"];
    EXPECT_EQ(std::string(a.GetString(), a.GetStringLength()), "b" + std::to_string(i));
  }
}

// The quick look passes only answers that the full check passes, so that a
// next request sent on its word is never one the run would not send. What
// it cannot be sure of without the full parse it leaves to the check.
TEST(Merko5AnswerLooksSound, PassesOnlyWhatTheEnvelopeCheckPasses) {
  auto nested = [](int levels) {
    return std::string(static_cast<size_t>(levels), '[') +
           std::string(static_cast<size_t>(levels), ']');
  };
  struct Case {
    std::string text;
    bool sound;
  };
  const Case cases[] = {
      // Passed by both.
      {R"({"errorCode":"0","errMessage":"","210":{"1":[1.50,-2,0,true,false,null]}})", true},
      {" \r\n\t{\"errMessage\":\"Готово \\\"в\\\" \\\\ \\/ \\b\\f\\n\\r\\t \\u0416\","
       "\"x\":[{\"errorCode\":\"5\"}],\"errorCode\":\"0\"} \n",
       true},
      {R"({"errorCode":"00","errMessage":null})", true},
      {R"({"errorCode":0,"errMessage":""})", true},
      {R"({"errorCode":-0,"errMessage":""})", true},
      {R"({"errorCode":"0","errorCode":"1","errMessage":""})", true},
      {R"({"errorCode":"0","errMessage":"", "d":)" + nested(499) + "}", true},
      {R"({"errorCode":"0","errMessage":"","long":")" + std::string(100, 'x') + "\"}", true},
      // Refused by both.
      {R"({"errorCode":"12","errMessage":"Неверно задан курс валюты"})", false},
      {R"({"errorCode":0.0,"errMessage":""})", false},
      {R"({"errorCode":true,"errMessage":""})", false},
      {R"({"errorCode":{"v":"0"},"errMessage":""})", false},
      {R"({"errorCode":["0"],"errMessage":""})", false},
      {R"({"errorCode":"x","errMessage":""})", false},
      {R"({"errorCode":"0"})", false},
      {R"({"errMessage":""})", false},
      {R"({"errorCode":"1","errorCode":"0","errMessage":""})", false},
      {R"({"a":{"errorCode":"0","errMessage":""}})", false},
      {R"([{"errorCode":"0","errMessage":""}])", false},
      {R"("text")", false},
      {R"({"errorCode":"0","errMessage":"")", false},
      {R"({"errMessage":"","errorCode":)", false},
      {R"({"errorCode":"0","errMessage":""} {})", false},
      {R"({"errorCode":"0","errMessage":"",})", false},
      {R"({"errorCode":"0","errMessage":"","n":01})", false},
      {R"({"errorCode":"0","errMessage":"","n":1.})", false},
      {R"({"errorCode":"0","errMessage":"","n":-})", false},
      {R"({"errorCode":"0","errMessage":"","s":"\x"})", false},
      {R"({"errorCode":"0","errMessage":"","s":"\u12G4"})", false},
      {"{\"errorCode\":\"0\",\"errMessage\":\"a\x01\"}", false},
      {R"({"errorCode":"0","errMessage":"","t":tru})", false},
      {R"({"errorCode":"0","errMessage":"", "d":)" + nested(500) + "}", false},
      {std::string(R"({"errorCode":"0","errMessage":""})") + '\0' + "tail", false},
      {"", false},
      // Passed by the check, left to it by the quick look.
      {R"({"error\u0043ode":"0","errMessage":""})", false},
      {R"({"errorCode":"\u0030","errMessage":""})", false},
      {R"({"errorCode":"0","errMessage":"","n":1e2})", false},
      {R"({"errorCode":"0","errMessage":"","s":"\ud83d\ude00"})", false},
      {R"({"errorCode":"0","errMessage":"","s":"\u0000"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const bool sound = Merko5AnswerLooksSound(c.text);
    EXPECT_EQ(sound, c.sound);
    if (sound) {
      EXPECT_NO_THROW(CheckMerko5Answer(c.text, "log.txt"));
    }
  }
  // Each case the quick look passes stays passed inside a longer text, with
  // its strings read sixteen bytes at a time from any offset.
  for (size_t pad = 0; pad < 20; ++pad) {
    const std::string text = R"({"errorCode":"0",")" + std::string(pad, 'k') +
                             R"(":"Борщ \"горячий\" )" + std::string(pad * 3, 'v') +
                             R"(","errMessage":""})";
    EXPECT_TRUE(Merko5AnswerLooksSound(text)) << text;
    EXPECT_FALSE(Merko5AnswerLooksSound(text.substr(0, text.size() - 2) + "\x02\"}")) << text;
  }
}

// A request started ahead fails where the whole call would: at Finish, with
// the same text, and only then does it become the last query. The server is
// a loopback port nothing listens on.
TEST(TMerko5WebAPI, RequestStartedAheadFailsAtFinishAsTheWholeCallWould) {
  TMerko5WebAPI api("127.0.0.1:1", "u", "p", ".\\pluginLog.txt");
  const TMerko5ReplODocsPrepareList lines = {{"D", "G", "S", "M", 2.0f}};
  std::string whole;
  try {
    api.ReploDocsPrepareAnswer(lines);
  } catch (const EMerko5WebAPI& e) {
    whole = e.Message();
  }
  ASSERT_NE(whole.find("> idHttpClient = "), std::string::npos) << whole;

  LastJSONQuery() = "before";
  TMerko5PendingExchange pending = api.PrepareReploDocsPrepare(lines);
  api.SendReploDocsPrepare(pending);
  EXPECT_TRUE(pending.Started());
  EXPECT_EQ(LastJSONQuery(), "before");
  std::string halves;
  try {
    api.FinishReploDocsPrepare(pending);
  } catch (const EMerko5WebAPI& e) {
    halves = e.Message();
  }
  // The library's text tells how long the connection attempt took.
  const std::regex elapsed("after [0-9]+ ms");
  EXPECT_EQ(std::regex_replace(halves, elapsed, "after N ms"),
            std::regex_replace(whole, elapsed, "after N ms"));
  EXPECT_EQ(LastJSONQuery(), api.ReploDocsPrepareRequest(lines));
}

}  // namespace
