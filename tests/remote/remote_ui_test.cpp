// Mirrored dialogs offscreen on the manual clock: the capture context, a
// tablet's window and its layers, the widget tree, the replay of the
// tablet's input and the ui.* commands with the tablets' connections.
#include "remote/remote_ui.h"

#include "../ui/host_window.h"
#include "base/message_routing.h"
#include "remote/remote_session.h"
#include "session_fakes.h"
#include "ui_fakes.h"
#include "ui/gui_popup.h"
#include "ui/dialog_generic_selector.h"
#include "ui/gui_widgets.h"
#include "ui/query_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using remote_ui::Json;
using remote_ui::UIWindow;
using session_fakes::RecordingClient;
using ui_fakes::FakeDialog;
using ui_fakes::LiveWindow;
using remote_protocol::CommandFailed;

class RemoteUITest : public testing::Test {
protected:
    void TearDown() override
    {
        part.stop();
        for (gui::Popup* p : std::vector<gui::Popup*>(pc.host->popups()))
            p->dismiss();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dialog_live_settings::LiveSettingsDialog::kind().popup = nullptr;
    }
    // The client's commands run with it as the commanding client.
    remote_ui::SessionContext session = [this](const remote_ui::ClientPtr& client,
                                               const std::function<void()>& work) {
        commanding.push_back(client);
        work();
    };
    remote_ui::Send send = [this](const remote_ui::ClientPtr& client, const Json& message) {
        sent.emplace_back(client, message);
    };
    std::vector<Json> sent_to(const remote_ui::ClientPtr& client, const std::string& kind)
    {
        std::vector<Json> out;
        for (const auto& [to, message] : sent)
            if (to == client && message["kind"] == kind)
                out.push_back(message);
        return out;
    }
    std::shared_ptr<UIWindow> window(const Json& args = Json::object(), const remote_ui::ClientPtr& to = nullptr)
    {
        Json full{{"dialog", "live"}};
        full.update(args);
        const Json answer = part.open(to ? to : tablet.client, full);
        return part.windows().at(answer["window"].get<long long>());
    }
    void paired(RecordingClient& client, const std::string& id)
    {
        client.client->device = remote_devices::Device{id, id, "", ""};
    }

    HostWindow pc;
    LiveWindow main;
    std::vector<remote_ui::ClientPtr> commanding;
    std::vector<std::pair<remote_ui::ClientPtr, Json>> sent;
    remote_ui::RemoteUI part{main, session, send};
    RecordingClient tablet{"00000000000000a1"};
    RecordingClient other{"00000000000000a2"};
};

TEST(RemoteUIWire, DpCssAndFontKinds)
{
    EXPECT_EQ(remote_ui::dp(0.25), 0.2);
    EXPECT_EQ(remote_ui::dp(100 / 1.5), 66.7);
    EXPECT_EQ(remote_ui::dp(1 / 1.5), 0.7);
    EXPECT_EQ(remote_ui::wire_rect(QRectF(-10, 30, 5, 6), QRectF(0, 10, 100, 100)).dump(), "[-10.0,20.0,5.0,6.0]");
    const std::vector<std::pair<std::vector<double>, std::string>> colours{
        {{1.0, 1.0, 1.0, 1.0}, "rgba(255,255,255,1.0)"},
        {{1.0, 0.5, 0.0}, "rgba(255,128,0,1)"},
        {{2, -1, 0.5, 1.5}, "rgba(255,0,128,1.5)"},
        {{0.1, 0.2}, "rgba(26,51,0,1)"},
        {{0, 0, 0, 0.66666}, "rgba(0,0,0,0.667)"},
        {{0.2, 0.6, 0.8, 1.0}, "rgba(51,153,204,1.0)"}};
    for (const auto& [rgba, text] : colours)
        EXPECT_EQ(remote_ui::css(std::vector<double>(rgba)), text);
    EXPECT_EQ(remote_ui::font_kind("RobotoMono-Regular"), "mono");
    EXPECT_EQ(remote_ui::font_kind("DEJAVU SANS MONO"), "mono");
    EXPECT_EQ(remote_ui::font_kind("Roboto"), "");
}

TEST_F(RemoteUITest, ViewportsAreHeldToTheirBounds)
{
    const std::vector<std::pair<Json, std::pair<double, double>>> cases{
        {nullptr, {1280, 800}},
        {{{"width", 150}, {"height", 900}}, {200, 900}},
        {{{"width", 1e9}, {"height", 1e9}}, {8192, 8192}},
        {{{"width", 640.5}, {"height", 480}}, {640.5, 480}}};
    for (const auto& [given, expected] : cases) {
        const remote_ui::Viewport v = remote_ui::RemoteUI::viewport_of(Json{{"viewport", given}});
        EXPECT_EQ(v.width, expected.first) << given.dump();
        EXPECT_EQ(v.height, expected.second) << given.dump();
    }
    for (const Json& bad : {Json{{"width", "800"}, {"height", 600}}, Json{{"width", true}, {"height", 600}},
                            Json{{"width", 800}}, Json(5),
                            Json{{"width", std::numeric_limits<double>::infinity()}, {"height", 1}}}) {
        try {
            remote_ui::RemoteUI::viewport_of(Json{{"viewport", bad}});
            ADD_FAILURE() << bad.dump();
        } catch (const CommandFailed& e) {
            EXPECT_EQ(e.code, "bad_args");
            EXPECT_EQ(e.message, "viewport must be {width, height} in px");
        }
    }
}

TEST_F(RemoteUITest, PopupsBoxesAndTimersOfTheDialogStayTheTablets)
{
    const auto ui = window();
    ASSERT_EQ(ui->layers().size(), 1u);
    EXPECT_TRUE(pc.host->popups().empty());
    EXPECT_TRUE(remote_ui::is_mirrored(main.popup));
    EXPECT_TRUE(remote_ui::live_dialog_on_tablet());
    EXPECT_EQ(remote_ui::current(), nullptr);

    // a question asked in the context opens among the layers, not as a message
    std::vector<std::string> told;
    message_routing::addressed_to route([&](const std::string& title, const std::string&) {
        told.push_back(title);
        return true;
    });
    UIWindow* seen = nullptr;
    ui->context([&] {
        query_dialog::dialog_ok("Note", "On the tablet");
        Clock::instance().schedule_once([&](double) {
            seen = remote_ui::current();
            auto* later = gui::modal_popup("Later", new QWidget, {200, 100});
            later->open();
        }, 1.0);
    });
    EXPECT_TRUE(told.empty());
    ASSERT_EQ(ui->layers().size(), 2u);
    pc.clock.advance(1.0);
    EXPECT_EQ(seen, ui.get());
    EXPECT_EQ(ui->layers().size(), 3u);
    EXPECT_EQ(remote_ui::current(), nullptr);

    // the PC's own popups, boxes and timers are untouched outside it
    query_dialog::dialog_ok("PC", "Here");
    EXPECT_EQ(told, std::vector<std::string>{"PC"});
    auto* own = gui::modal_popup("Own", new QWidget, {200, 100});
    own->open();
    EXPECT_EQ(pc.host->frontmost(), own);
    EXPECT_FALSE(remote_ui::is_mirrored(own));

    // nested scopes restore the one around them, also on an exception
    auto second = std::make_shared<UIWindow>(99, other.client, remote_ui::Viewport{}, session, send);
    ui->context([&] {
        EXPECT_THROW(second->context([] { throw std::runtime_error("x"); }), std::runtime_error);
        EXPECT_EQ(remote_ui::current(), ui.get());
    });

    // once the window has gone, what it left runs as the PC's, and a popup
    // it had opens on the PC and is dismissed there
    gui::Popup keep("Keep", new QWidget, {100, 100});
    ui->context([&] {
        keep.open();
        Clock::instance().schedule_once([&](double) { seen = remote_ui::current(); }, 1.0);
    });
    part.stop();
    seen = ui.get();
    pc.clock.advance(1.0);
    EXPECT_EQ(seen, nullptr);
    EXPECT_FALSE(remote_ui::is_mirrored(main.popup));
    EXPECT_EQ(remote_ui::live_dialog_refusal(), std::nullopt);
    ui->context([&] { keep.open(); });  // a closed window captures nothing
    EXPECT_EQ(pc.host->frontmost(), &keep);
    EXPECT_FALSE(remote_ui::is_mirrored(&keep));
    EXPECT_TRUE(keep.dismiss());
    EXPECT_EQ(pc.host->frontmost(), own);
}

TEST_F(RemoteUITest, LayersCloseTheWindowOnlyWithTheLast)
{
    const auto ui = window();
    ui->context([&] { query_dialog::dialog_ok("Note", "On the tablet"); });
    ASSERT_EQ(ui->layers().size(), 2u);
    ui->back();  // the box has no close request: dismissed
    pc.clock.advance(1.0);
    EXPECT_EQ(ui->layers().size(), 1u);
    EXPECT_FALSE(ui->closed);
    EXPECT_TRUE(sent_to(tablet.client, "ui_closed").empty());

    main.dialog->close_asks = true;
    ui->back();  // asks first: the question is the tablet's
    EXPECT_EQ(main.dialog->close_requests, 1);
    ASSERT_EQ(ui->layers().size(), 2u);
    main.popup->dismiss();  // the dialog goes while its question is open
    EXPECT_FALSE(ui->closed);
    ui->layers().back()->dismiss();
    EXPECT_TRUE(ui->closed);
    EXPECT_EQ(sent_to(tablet.client, "ui_closed").size(), 1u);
    EXPECT_TRUE(part.windows().empty());
    EXPECT_THROW(part.event(tablet.client, {{"window", ui->number}, {"type", "tap"}, {"id", 1}}), CommandFailed);
}

TEST_F(RemoteUITest, DropClosesEveryLayerWithoutAWord)
{
    const auto ui = window();
    ui->context([&] {
        query_dialog::dialog_ok("One", "1");
        gui::modal_popup("Two", new QWidget, {100, 100})->open();
    });
    ASSERT_EQ(ui->layers().size(), 3u);
    gui::Popup* dialog = main.popup;
    ui->drop();
    EXPECT_TRUE(ui->closed);
    EXPECT_TRUE(ui->layers().empty());
    EXPECT_EQ(main.dismissed, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(dialog->is_open());
    EXPECT_FALSE(dialog->dismiss());
}

TEST_F(RemoteUITest, TreeDescribesTheLayersAndIsSentWhenItChanges)
{
    const auto ui = window();
    const Json layers = ui->tree();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0]["id"], 1);
    EXPECT_EQ(layers[0]["rect"].dump(), "[340.0,200.0,600.0,400.0]");
    const Json& popup = layers[0]["node"];
    EXPECT_EQ(popup["id"], 1);
    EXPECT_EQ(popup["r"].dump(), "[0.0,0.0,600.0,400.0]");
    EXPECT_EQ(popup["popup"], true);
    EXPECT_EQ(popup["f"][0][4], "rgba(40,40,40,1.0)");

    // every kind once, by its own number
    std::map<std::string, Json> kinds;
    std::function<void(const Json&)> walk = [&](const Json& node) {
        kinds.emplace(node["t"].get<std::string>(), node);
        for (const Json& child : node.value("c", Json::array()))
            walk(child);
    };
    walk(popup);
    for (const char* kind : {"label", "input", "slider", "button", "scroll", "box"})
        EXPECT_TRUE(kinds.count(kind)) << kind;
    EXPECT_EQ(kinds["slider"]["max"], 100);
    EXPECT_EQ(kinds["slider"]["orientation"], "horizontal");
    EXPECT_FALSE(kinds["slider"].contains("c"));
    EXPECT_EQ(kinds["button"]["halign"], "center");
    EXPECT_EQ(ui->widget(kinds["button"]["id"].get<long long>()), main.dialog->start);
    EXPECT_EQ(ui->number_of(main.dialog->field), ui->number_of(main.dialog->field));
    EXPECT_EQ(ui->tree().dump(), layers.dump());  // numbers stay

    // one message per change; the whole tree again after adopt; none while orphaned
    ui->flush();
    ui->flush();
    EXPECT_EQ(sent_to(tablet.client, "ui").size(), 1u);
    main.dialog->label->setText("Changed");
    ui->orphaned = true;
    ui->flush();
    EXPECT_EQ(sent_to(tablet.client, "ui").size(), 1u);
    ui->adopt(other.client);
    ui->flush();
    ASSERT_EQ(sent_to(other.client, "ui").size(), 1u);
    EXPECT_EQ(sent_to(other.client, "ui")[0]["window"], ui->number);

    // a field the dialog focuses is sent focused once and loses the PC's focus
    ui->context([&] { main.dialog->field->setFocus(); });
    ui->flush();
    EXPECT_NE(sent.back().second.dump().find("\"focus\":true"), std::string::npos);
    EXPECT_FALSE(ui->surface()->focusWidget() == main.dialog->field);
    main.dialog->label->setText("Again");
    ui->flush();
    EXPECT_EQ(sent.back().second.dump().find("\"focus\":true"), std::string::npos);

    // a widget that has gone keeps its number for nobody
    auto* extra = new QLabel("extra", main.dialog);
    const long long extra_number = ui->number_of(extra);
    delete extra;
    ui->tree();
    EXPECT_EQ(ui->widget(extra_number), nullptr);
    EXPECT_GT(ui->number_of(new QLabel("next", main.dialog)), extra_number);
}

// A label the PC draws on one line (shortened, a name or a title) is sent
// as it is drawn, a line break as its sign; a label of lines keeps them.
TEST_F(RemoteUITest, ALabelOfOneLineIsSentAsThePcDrawsIt)
{
    const auto ui = window();
    (new gui::ElidedLabel("night\nwatch", 0, main.dialog))->show();
    (new QLabel("two\nlines", main.dialog))->show();
    std::vector<std::string> texts;
    std::function<void(const Json&)> walk = [&](const Json& node) {
        if (node["t"] == "label")
            texts.push_back(node["text"].get<std::string>());
        for (const Json& child : node.value("c", Json::array()))
            walk(child);
    };
    walk(ui->tree()[0]["node"]);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "night\u240Awatch"), 1) << "the sign, as the PC shows it";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "two\nlines"), 1);
}

TEST_F(RemoteUITest, EventsActOnTheDialogAsQtInput)
{
    const auto ui = window();
    ui->tree();
    const auto id = [&](QWidget* w) { return ui->number_of(w); };
    const auto event = [&](Json args) {
        args["window"] = ui->number;
        return part.event(tablet.client, args);
    };
    EXPECT_EQ(event({{"type", "tap"}, {"id", id(main.dialog->start)}}), Json::object());
    EXPECT_EQ(main.dialog->starts, 1);
    event({{"type", "tap"}, {"id", id(main.dialog->start)}, {"x", -50}, {"y", 1e6}});
    EXPECT_EQ(main.dialog->starts, 2);
    // out of sight in its scroll view: scrolled into view, then pressed
    event({{"type", "tap"}, {"id", id(main.dialog->far)}});
    EXPECT_EQ(main.dialog->fars, 1);
    EXPECT_GT(main.dialog->scroll->verticalScrollBar()->value(), 0);

    event({{"type", "text"}, {"id", id(main.dialog->field)}, {"value", "7070"}});
    EXPECT_EQ(main.dialog->field->text(), "7070");
    event({{"type", "text"}, {"id", id(main.dialog->locked)}, {"value", "x"}});
    EXPECT_EQ(main.dialog->locked->text(), "fixed");
    event({{"type", "value"}, {"id", id(main.dialog->slider)}, {"value", 150}});
    EXPECT_EQ(main.dialog->slider->value(), 100);
    bool validated = false;
    QObject::connect(main.dialog->field, &QLineEdit::returnPressed, [&] { validated = true; });
    event({{"type", "validate"}, {"id", id(main.dialog->field)}});
    EXPECT_TRUE(validated);
    EXPECT_EQ(commanding.back(), tablet.client);

    const std::vector<std::pair<Json, std::string>> refused{
        {{{"type", "value"}, {"id", id(main.dialog->slider)}, {"value", true}}, "value is for a slider, and a number"},
        {{{"type", "validate"}, {"id", id(main.dialog->label)}}, "validate is for a text field"},
        {{{"type", "blur"}, {"id", id(main.dialog->slider)}}, "blur is for a text field"},
        {{{"type", "text"}, {"id", id(main.dialog->field)}, {"value", 5}}, "value must be the text"},
        {{{"type", "swipe"}, {"id", 99999}}, "type must be one of tap, text, validate, blur, value"}};
    for (const auto& [args, message] : refused) {
        try {
            event(args);
            ADD_FAILURE() << args.dump();
        } catch (const CommandFailed& e) {
            EXPECT_EQ(e.code, "bad_args");
            EXPECT_EQ(e.message, message);
        }
    }
    // a widget of a popup that has closed is stale, whatever the type
    gui::Popup* box = nullptr;
    ui->context([&] {
        query_dialog::dialog_ok("Note", "x");
        box = ui->layers().back();
    });
    ui->tree();
    const long long in_box = id(box->content());
    box->dismiss();
    EXPECT_EQ(event({{"type", "validate"}, {"id", in_box}}), (Json{{"stale", true}}));
    EXPECT_EQ(event({{"type", "tap"}, {"id", 123456}}), (Json{{"stale", true}}));
}

// A list that draws its rows (the QTH Manager's, the presets') is sent as
// the rows in sight, however long it is; the tablet scrolls it by its
// scroll bar, and a tap on a drawn button presses it.
TEST_F(RemoteUITest, AListOfDrawnRowsIsSentAsTheRowsInSight)
{
    const auto ui = window();
    std::vector<std::string> picked;
    auto provider = std::make_shared<dialog_generic_selector::SelectorDataProvider>();
    provider->get_title = [] { return QString("Sites"); };
    provider->get_items = [] {
        std::vector<dialog_generic_selector::Item> items;
        for (int i = 0; i < 100'000; ++i)
            items.push_back({"Site " + std::to_string(i), std::nullopt, false, QVariant(i)});
        return items;
    };
    provider->get_ostrela_help = [] { return std::string("sites.html"); };
    provider->select_item = [&](const dialog_generic_selector::Item& item) { picked.push_back(item.name); };
    provider->is_read_only = [] { return true; };
    ui->context([&] { dialog_generic_selector::show_dialog(provider); });
    ASSERT_EQ(ui->layers().size(), 2u);
    // the list's viewport: a tappable box of drawn parts; its scroll bar: a slider
    const auto find = [&](const Json& layer) {
        std::pair<Json, Json> found;
        std::function<void(const Json&)> walk = [&](const Json& node) {
            if (node.value("tap", false) && node.contains("c") && node["c"][0]["t"] == "label")
                found.first = node;
            if (node["t"] == "slider" && node["orientation"] == "vertical")
                found.second = node;
            for (const Json& child : node.value("c", Json::array()))
                walk(child);
        };
        walk(layer["node"]);
        return found;
    };
    auto [rows, bar] = find(ui->tree()[1]);
    ASSERT_TRUE(rows.is_object());
    ASSERT_TRUE(bar.is_object());
    EXPECT_LT(rows["c"].size(), 30u);
    EXPECT_EQ(rows["c"][0]["text"], "Site 0");
    EXPECT_EQ(rows["c"][1]["text"], "Site 1");
    EXPECT_EQ(rows["c"][1]["f"].size(), 1u);  // drawn on a button's colour

    const auto event = [&](Json args) {
        args["window"] = ui->number;
        return part.event(tablet.client, args);
    };
    event({{"type", "value"}, {"id", bar["id"]}, {"value", bar["max"]}});
    std::tie(rows, bar) = find(ui->tree()[1]);
    EXPECT_EQ(rows["c"].back()["text"], "Site 99999");
    EXPECT_LT(rows["c"].size(), 30u);

    // a tap on the last row's place presses its button
    const Json& last = rows["c"].back();
    const double x = last["r"][0].get<double>() - rows["r"][0].get<double>() + 5;
    const double y = last["r"][1].get<double>() - rows["r"][1].get<double>() + 5;
    EXPECT_EQ(event({{"type", "tap"}, {"id", rows["id"]}, {"x", x}, {"y", y}}), Json::object());
    EXPECT_EQ(picked, std::vector<std::string>{"Site 99999"});
    EXPECT_EQ(ui->layers().size(), 1u);  // the list closed with the pick
}

TEST_F(RemoteUITest, OpenRefusesWhatWouldMakeASecondDialog)
{
    EXPECT_EQ(part.open(tablet.client, {{"dialog", "live"}}), (Json{{"window", 1}}));
    EXPECT_EQ(part.windows().at(1)->size(), QSizeF(1280, 800));
    // the same connection again: the same window at its new viewport
    EXPECT_EQ(part.open(tablet.client, {{"dialog", "live"}, {"viewport", {{"width", 1e9}, {"height", 300}}}}),
              (Json{{"window", 1}}));
    EXPECT_EQ(part.windows().at(1)->size(), QSizeF(8192, 300));
    EXPECT_EQ(main.opened, 1);

    const auto refusal = [&](const remote_ui::ClientPtr& client, const Json& args) {
        try {
            part.open(client, args);
        } catch (const CommandFailed& e) {
            return e.code + " " + e.message;
        }
        return std::string("opened");
    };
    EXPECT_EQ(refusal(tablet.client, {{"dialog", "setup"}}), "bad_args dialog must be one of live");
    EXPECT_EQ(refusal(other.client, {{"dialog", "live"}}),
              "unavailable The Live Listening dialog is open on a tablet.");
    part.close(tablet.client, {{"window", 1}});
    EXPECT_TRUE(part.windows().empty());

    // open on the PC
    main.open_live_settings_dialog();
    ASSERT_TRUE(pc.host->frontmost());
    EXPECT_EQ(refusal(other.client, {{"dialog", "live"}}), "unavailable The Live Listening dialog is open on the PC.");
    main.popup->dismiss();

    // a dialog that opens no layer leaves no window, and numbers are not reused
    main.opens = false;
    EXPECT_EQ(refusal(other.client, {{"dialog", "live"}}), "unavailable The dialog could not be opened.");
    EXPECT_TRUE(part.windows().empty());
    main.opens = true;
    EXPECT_EQ(part.open(other.client, {{"dialog", "live"}}), (Json{{"window", 3}}));
    EXPECT_THROW(part.viewport(tablet.client, {{"window", 3}}), CommandFailed);
}

TEST_F(RemoteUITest, APairedTabletFindsItsDialogAgainWithinTheGraceTime)
{
    paired(tablet, "d1");
    const auto ui = window();
    EXPECT_TRUE(part.flushing());
    pc.clock.advance(0.2);
    EXPECT_EQ(sent_to(tablet.client, "ui").size(), 1u);

    // reloaded within 60 s: the new connection gets the whole tree
    part.client_left(tablet.client);
    EXPECT_TRUE(ui->orphaned);
    EXPECT_TRUE(remote_ui::live_dialog_on_tablet());
    pc.clock.advance(30);
    RecordingClient again{"00000000000000a3"};
    paired(again, "d1");
    part.client_joined(again.client);
    pc.clock.advance(0.2);
    EXPECT_EQ(sent_to(again.client, "ui").size(), 1u);
    EXPECT_TRUE(sent_to(tablet.client, "ui_closed").empty());
    pc.clock.advance(40);  // the first departure's expiry finds it attached
    EXPECT_FALSE(ui->closed);

    // taken over while the old connection still counts as there
    RecordingClient third{"00000000000000a4"};
    paired(third, "d1");
    part.client_joined(third.client);
    EXPECT_EQ(sent_to(again.client, "ui_closed").size(), 1u);
    part.client_left(again.client);  // the old one ends later: untouched
    EXPECT_FALSE(ui->orphaned);

    // away for longer than the grace time: gone, nothing stored on Close
    part.client_left(third.client);
    pc.clock.advance(61);
    EXPECT_TRUE(ui->closed);
    EXPECT_TRUE(part.windows().empty());
    EXPECT_EQ(main.dismissed, 0);
    EXPECT_EQ(remote_ui::live_dialog_refusal(), std::nullopt);
    pc.clock.advance(1);
    EXPECT_FALSE(part.flushing());

    // a connection that is not a paired device loses its dialog at once
    const auto plain = window(Json::object(), other.client);
    part.client_left(other.client);
    EXPECT_TRUE(plain->closed);
    EXPECT_TRUE(part.windows().empty());
}

// Through the session: ui.* are the tablet's commands; what the dialog asks
// while the tablet works it is drawn among its layers, never sent as a
// message, and the dialog's own Close ends the window.
TEST(RemoteUISession, TheTabletsCommandsReachItsWindow)
{
    HostWindow pc;
    LiveWindow main;
    session_fakes::Kit kit;
    kit.make_ui = [&](const remote_parts::PartsContext& context) {
        return std::make_unique<remote_ui::RemoteUI>(main, context.commanding, context.send);
    };
    session_fakes::FakeServer server;
    RecordingClient tablet{"00000000000000b1"};
    auto session = remote_session::RemoteSession::create(main, kit.factory());
    server.listed.push_back(tablet.client);
    session->attach(server);
    const auto run = [&](int id, const std::string& name, const Json& args) {
        session->_run(tablet.client, Json{{"kind", "cmd"}, {"id", id}, {"name", name}, {"args", args}});
        pc.clock.advance(0.06);
        std::vector<Json> out;
        for (Json& item : tablet.take())
            if (item["kind"] == "ack" || item["kind"] == "error" || item["kind"] == "ui" ||
                item["kind"] == "ui_closed" || item["kind"] == "message")
                out.push_back(std::move(item));
        return out;
    };
    auto answers = run(1, "ui.open", {{"dialog", "live"}});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["result"], (Json{{"window", 1}}));
    EXPECT_EQ(answers[1]["kind"], "ui");
    EXPECT_EQ(answers[1]["layers"].size(), 1u);

    auto* field = main.dialog->field;
    const QPointer<gui::Popup> popup = main.popup;
    // the field's number is its node's id in the tree just sent
    long long id = 0;
    std::function<void(const Json&)> find = [&](const Json& node) {
        if (node["t"] == "input" && node["text"] == "")
            id = id ? id : node["id"].get<long long>();
        for (const Json& child : node.value("c", Json::array()))
            find(child);
    };
    find(answers[1]["layers"][0]["node"]);
    ASSERT_GT(id, 0);
    run(2, "ui.event", {{"window", 1}, {"type", "text"}, {"id", id}, {"value", "ask"}});
    answers = run(3, "ui.event", {{"window", 1}, {"type", "validate"}, {"id", id}});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["layers"].size(), 2u);  // the question, not a message
    EXPECT_EQ(field->text(), "ask");
    EXPECT_EQ(session->commanding_client(), nullptr);

    run(4, "ui.close", {{"window", 1}});  // the box first
    pc.clock.advance(1);
    answers = run(5, "ui.close", {{"window", 1}});  // then the dialog's Close
    EXPECT_TRUE(!popup || !popup->is_open());
    bool closed = false;
    for (const Json& item : answers)
        closed = closed || item["kind"] == "ui_closed";
    EXPECT_TRUE(closed);
    EXPECT_EQ(run(6, "ui.viewport", {{"window", 1}})[0]["message"], "That dialog is not open any more.");
    session->detach(false);
    session.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog_live_settings::LiveSettingsDialog::kind().popup = nullptr;
}

} // namespace
