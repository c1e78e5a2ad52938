// Remote control through obs-websocket's vendor API (a stand-in: the real one needs OBS's main
// window; the real program is driven by remote_control_obs_e2e_test.sh): requests from
// obs-websocket's threads drive real streams on this thread, state changes become events in
// order, bad requests get error objects, closing answers a request that waits, and requests
// from the graphics thread are answered without waiting for this one.

#include "address/address.h"
#include "address/host_services.h"
#include "config/secret_protection.h"
#include "editor/entry_dialog.h"
#include "editor/input_widgets.h"
#include "editor/relay_box.h"
#include "engine/picture/entry_pipeline.h"
#include "plugin/remote_control.h"
#include "plugin/remote_entry_fields.h"
#include "plugin/remote_requests.h"
#include "plugin/websocket_vendor.h"
#include "relay/relay_config.h"
#include "support/fake_encoder_types.h"
#include "support/fake_websocket_api.h"
#include "support/local_servers.h"
#include "support/log_capture.h"
#include "support/modal_dialog_driver.h"
#include "support/panel_fixture.h"
#include "support/stream_harness.h"
#include "support/test_host.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <utility>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace relaycast;
using namespace relaycast::test;
using namespace std::chrono_literals;

namespace {

std::string dump(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QString errorCode(const QJsonObject& response) {
    return response.value("error").toObject().value("code").toString();
}

// A list of objects as "a,b,c": their field `field`.
QString namesIn(const QJsonValue& list, const char* field) {
    QStringList names;
    for (const QJsonValue& item : list.toArray())
        names << item.toObject().value(QLatin1String(field)).toString();
    return names.join(',');
}

class RemoteControlTest : public testing::Test {
protected:
    // A request as obs-websocket sends it, from a thread of its own, while this thread runs
    // the event loop.
    QJsonObject request(const QString& type, const QJsonObject& data = {}) {
        auto answer = std::async(std::launch::async,
                                 [&] { return api.call(QStringLiteral("relaycast"), type, data); });
        pumpUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }, 40s);
        return answer.get();
    }

    QString stateOf(const QString& entryId, const QString& destinationId) {
        return remoteStateName(world.controller.destinationStatus(entryId, destinationId).state);
    }

    FakeWebSocketApi api;
    WebSocketVendor vendor;
    PanelWorld world;
    int controllerLookups = 0; // one per request that ran
    RemoteControl remote{vendor, [this] {
                             ++controllerLookups;
                             return &world.controller;
                         }};
    int listener = world.controller.addChangeListener(
        [this](const DestinationChange& change) { remote.tell(change); });
    int listListener = world.controller.addEntryListListener(
        [this](const EntryListChange& change) { remote.tellEntryList(change); });

    // The EntryListChanged events told so far: "change entryId dest1,dest2".
    QStringList listChanges() const {
        QStringList told;
        for (const auto& [type, data] : api.events()) {
            if (type == QLatin1String("EntryListChanged"))
                told << data.value("change").toString() + ' ' + data.value("entryId").toString() +
                            ' ' + namesIn(data.value("destinations"), "destinationId");
        }
        return told;
    }

    void TearDown() override {
        world.controller.removeListener(listener);
        world.controller.removeListener(listListener);
        remote.close();
    }
};

TEST_F(RemoteControlTest, RequestsDriveRealStreamsAndEveryChangeIsAnEventInOrder) {
    RtmpServer rtmp;
    QString error;
    ASSERT_TRUE(rtmp.start(&error)) << error.toStdString();
    OBSSceneAutoRelease sceneA = createScene("remota-a");
    OBSSceneAutoRelease sceneB = createScene("remota-b");
    OBSSourceAutoRelease colour = createColorSource("remota-color", kOpaqueRed, 640, 360);
    addToScene(sceneA, colour);
    addToScene(sceneB, colour);
    EntryConfig one = entrySending(
        QStringLiteral("remota-a"), 640, 360,
        {destination("d1", rtmp.url(), "clave-1"), destination("d2", rtmp.url(), "clave-2")});
    one.id = QStringLiteral("e1");
    one.nombre = QStringLiteral("Remota");
    one.videoKbps = 800;
    EntryConfig two = entrySending(QStringLiteral("remota-b"), 640, 360,
                                   {destination("d3", rtmp.url(), "clave-3")});
    two.id = QStringLiteral("e2");
    world.entries() << one << two;
    ASSERT_TRUE(remote.open());
    EXPECT_EQ(api.registeredRequestCount(), 19);

    const QJsonObject ids{{"entryId", "e1"}, {"destinationId", "d1"}};
    QJsonObject answer = request(QStringLiteral("StartDestination"), ids);
    EXPECT_EQ(answer.value("state").toString(), QStringLiteral("Starting")) << dump(answer);
    ASSERT_TRUE(pumpUntil([&] { return stateOf("e1", "d1") == QStringLiteral("Live"); }, 30s));
    // Figures come with the heartbeats after it went live.
    ASSERT_TRUE(pumpUntil(
        [&] {
            const DestinationStatus s = world.controller.destinationStatus("e1", "d1");
            return s.bitrateKbps > 0 && s.receivedKbps > 0;
        },
        10s));

    const QJsonObject entries = request(QStringLiteral("GetEntries"));
    EXPECT_FALSE(QJsonDocument(entries).toJson().contains("clave-1")) << dump(entries);
    const QJsonObject first = entries.value("entries").toArray().at(0).toObject();
    EXPECT_EQ(first.value("entryId").toString(), QStringLiteral("e1"));
    EXPECT_EQ(first.value("name").toString(), QStringLiteral("Remota"));
    EXPECT_TRUE(first.value("live").toBool());
    EXPECT_EQ(first.value("sending").toString(), QStringLiteral("remota-a"));
    // What the upload needs is the dock's figure; what it carried is told once it was seen.
    const QJsonObject upload = entries.value("upload").toObject();
    EXPECT_EQ(upload.value("neededKbps").toInt(-1), world.controller.upload().neededKbps());
    EXPECT_GT(upload.value("neededKbps").toInt(), 0);
    EXPECT_FALSE(upload.contains("carriedKbps")) << dump(entries);
    const QJsonObject live = first.value("destinations").toArray().at(0).toObject();
    EXPECT_EQ(live.value("address").toString(), rtmp.url());
    EXPECT_EQ(live.value("state").toString(), QStringLiteral("Live"));
    EXPECT_GT(live.value("bitrateKbps").toInt(), 0);
    EXPECT_GT(live.value("sentBytes").toDouble(), 0);
    for (const char* figure : {"droppedFrames", "droppedPercent", "cuts", "outageSecs", "attempts",
                               "uptimeSecs", "message", "queuedMs", "congestionPercent"})
        EXPECT_TRUE(live.contains(QLatin1String(figure))) << figure;
    // A path that keeps up, whose connection was found: what reached the server is known.
    EXPECT_FALSE(live.value("congested").toBool(true)) << dump(live);
    EXPECT_GT(live.value("receivedKbps").toInt(), 0) << dump(live);
    EXPECT_EQ(first.value("destinations").toArray().at(1).toObject().value("state").toString(),
              QStringLiteral("Idle"));

    answer = request(QStringLiteral("SwitchSource"), {{"entryId", "e1"}, {"source", "remota-b"}});
    EXPECT_FALSE(answer.contains("error")) << dump(answer);
    EXPECT_EQ(world.controller.sentSourceName("e1"), QStringLiteral("remota-b"));

    request(QStringLiteral("StopDestination"), ids);
    ASSERT_TRUE(pumpUntil([&] { return !world.controller.isEntryLive("e1"); }, 20s));

    request(QStringLiteral("StartEntry"), {{"entryId", "e1"}});
    ASSERT_TRUE(pumpUntil(
        [&] {
            return stateOf("e1", "d1") == QStringLiteral("Live") &&
                   stateOf("e1", "d2") == QStringLiteral("Live");
        },
        30s));
    EXPECT_FALSE(world.controller.isEntryLive("e2"));
    request(QStringLiteral("StopEntry"), {{"entryId", "e1"}});
    ASSERT_TRUE(pumpUntil([&] { return !world.controller.isEntryLive("e1"); }, 20s));

    answer = request(QStringLiteral("StartAll"));
    EXPECT_FALSE(answer.contains("error")) << dump(answer);
    ASSERT_TRUE(pumpUntil([&] { return stateOf("e2", "d3") == QStringLiteral("Live"); }, 30s));
    request(QStringLiteral("StopAll"));
    ASSERT_TRUE(pumpUntil(
        [&] { return !world.controller.isEntryLive("e1") && !world.controller.isEntryLive("e2"); },
        20s));

    // Destination d1's story, as subscribed clients saw it.
    QStringList story;
    for (const auto& [type, data] : api.events()) {
        EXPECT_EQ(type, QStringLiteral("DestinationStateChanged"));
        if (data.value("destinationId").toString() == QStringLiteral("d1")) {
            EXPECT_EQ(data.value("entryId").toString(), QStringLiteral("e1"));
            story << data.value("oldState").toString() + "->" + data.value("newState").toString();
        }
    }
    const QStringList run{"Idle->Starting", "Starting->Live", "Live->Idle"};
    EXPECT_EQ(story, run + run + run) << story.join(' ').toStdString();
}

TEST_F(RemoteControlTest, BadRequestsGetErrorObjects) {
    EntryConfig idle = entrySending(
        QStringLiteral("no-existe"), 640, 360,
        {destination("d1", "srt://127.0.0.1:9?streamid=secreto", "clave", "frase-secreta")});
    idle.id = QStringLiteral("e1");
    world.entries() << idle;
    ASSERT_TRUE(remote.open());

    // Addresses are masked; keys and passphrases never leave.
    const QJsonObject entries = request("GetEntries");
    const QByteArray text = QJsonDocument(entries).toJson();
    for (const char* secret : {"secreto", "clave", "frase-secreta"})
        EXPECT_FALSE(text.contains(secret)) << secret << " in " << text.toStdString();
    EXPECT_EQ(entries.value("entries")
                  .toArray()
                  .at(0)
                  .toObject()
                  .value("destinations")
                  .toArray()
                  .at(0)
                  .toObject()
                  .value("address")
                  .toString(),
              QString::fromUtf8("srt://127.0.0.1:9?…"));

    EXPECT_EQ(errorCode(request("StartEntry")), QStringLiteral("MissingArgument"));
    EXPECT_EQ(errorCode(request("StartEntry", {{"entryId", 7}})),
              QStringLiteral("MissingArgument"));
    EXPECT_EQ(errorCode(request("StartEntry", {{"entryId", ""}})),
              QStringLiteral("MissingArgument"));
    EXPECT_EQ(errorCode(request("StopDestination", {{"entryId", "e1"}, {"destinationId", ""}})),
              QStringLiteral("MissingArgument"));
    EXPECT_EQ(errorCode(request("StopEntry", {{"entryId", "nadie"}})),
              QStringLiteral("UnknownEntry"));
    EXPECT_EQ(errorCode(request("StartDestination", {{"entryId", "e1"}, {"destinationId", "x"}})),
              QStringLiteral("UnknownDestination"));
    EXPECT_EQ(errorCode(request("SwitchSource", {{"entryId", "e1"}, {"source", "otra"}})),
              QStringLiteral("NotStreaming"));
    const QJsonObject refused =
        request("StartDestination", {{"entryId", "e1"}, {"destinationId", "d1"}});
    EXPECT_EQ(errorCode(refused), QStringLiteral("StartFailed"));
    EXPECT_EQ(refused.value("error").toObject().value("message").toString(),
              QString::fromUtf8("«no-existe» ya no existe en OBS. Cámbiala con «✎ Editar» o "
                                "bórrala."));
    EXPECT_EQ(errorCode(runRemoteRequest(world.controller, "Nada", {})),
              QStringLiteral("UnknownRequest"));
    EXPECT_FALSE(world.controller.isEntryLive("e1"));

    // Changes that the editor would refuse are refused whole, with its texts.
    OBSSceneAutoRelease scene = createScene("remota-x");
    const EntryConfig before = world.entries().at(0);
    const QString huge(1 << 20, QLatin1Char('x'));
    const StreamingService* twitch = hostServices().find("Twitch");
    ASSERT_NE(twitch, nullptr);
    ASSERT_GT(twitch->servers.size(), 2);
    const ServiceServer twitchServer = twitch->servers[2];
    const QString otherTwitchUrl = twitch->servers[1].url;
    const auto oneDestination = [](QJsonObject destination) {
        return QJsonObject{{"followsObs", true}, {"destinations", QJsonArray{destination}}};
    };
    // A valid size at the ends of its range, with one field changed.
    const auto oneBeyond = [](const char* field, double value) {
        QJsonObject data{{"followsObs", true}, {"width", 7680}, {"height", 160}};
        data.insert(QLatin1String(field), value);
        return data;
    };
    // A relay is checked with the relay's own texts.
    const QString relayStats = QStringLiteral("http://127.0.0.1:8088/stat");
    const auto withRelay = [&](const char* address, QJsonArray destinations = {}) {
        return QJsonObject{{"followsObs", true},
                           {"relay", QJsonObject{{"address", address}, {"statsUrl", relayStats}}},
                           {"destinations", destinations}};
    };
    const QJsonObject badIngest = withRelay("rtmp://127.0.0.1:1935");
    const QJsonObject ristThroughRelay =
        withRelay("rtmp://127.0.0.1/relevo",
                  {QJsonObject{{"address", "rist://127.0.0.1:5000"}, {"throughRelay", true}}});
    struct Bad {
        const char* type;
        QJsonObject data;
        const char* code;
    };
    const Bad table[] = {
        {"CreateEntry", {{"source", 7}}, "InvalidArgument"},
        {"CreateEntry", {{"name", huge}, {"source", "remota-x"}}, "InvalidArgument"},
        {"CreateEntry", {{"source", "remota-x"}, {"colour", "red"}}, "UnknownField"},
        {"CreateEntry", {{"source", "no-such-scene"}}, "UnknownSource"},
        {"CreateEntry", {}, "MissingArgument"}, // neither a source nor following OBS
        {"CreateEntry",
         {{"followsObs", true}, {"matches", QJsonObject{{"remota-x", "nada"}}}},
         "UnknownSource"},
        {"CreateEntry", {{"followsObs", true}, {"width", 640}}, "InvalidArgument"},
        {"CreateEntry", {{"followsObs", true}, {"audioKbps", 100}}, "InvalidArgument"},
        {"CreateEntry", {{"followsObs", true}, {"audioCodec", "mp3"}}, "InvalidArgument"},
        {"CreateEntry", {{"followsObs", true}, {"videoKbps", 0}}, "InvalidArgument"},
        {"CreateEntry", {{"followsObs", true}, {"videoKbps", 1.5}}, "InvalidArgument"},
        // One beyond each end, and numbers that are not whole.
        {"CreateEntry", oneBeyond("width", 7681), "InvalidArgument"},
        {"CreateEntry", oneBeyond("height", 7681), "InvalidArgument"},
        {"CreateEntry", oneBeyond("width", 159), "InvalidArgument"},
        {"CreateEntry", oneBeyond("height", 159), "InvalidArgument"},
        {"CreateEntry", oneBeyond("width", 1280.0000001), "InvalidArgument"},
        {"CreateEntry", oneBeyond("audioDelayMs", 1001), "InvalidArgument"},
        {"CreateEntry", oneBeyond("audioDelayMs", -1), "InvalidArgument"},
        {"CreateEntry", oneBeyond("audioDelayMs", 999.5), "InvalidArgument"},
        {"CreateEntry", oneBeyond("videoKbps", kMaxVideoKbps + 1), "InvalidArgument"},
        {"CreateEntry", oneBeyond("audioKbps", 127.9999999), "InvalidArgument"},
        {"CreateEntry", oneBeyond("audioKbps", 128.0000001), "InvalidArgument"},
        {"CreateEntry", {{"followsObs", true}, {"encoder", "no_encoder"}}, "UnknownEncoder"},
        {"CreateEntry", {{"followsObs", true}, {"profile", "nadie"}}, "UnknownProfile"},
        {"CreateEntry", oneDestination({{"address", "http://x/live"}}), "InvalidAddress"},
        {"CreateEntry", oneDestination({{"address", "rtmp://x/y"}, {"token", "t"}}),
         "UnknownField"},
        {"CreateEntry", oneDestination({{"address", huge}}), "InvalidArgument"},
        {"CreateEntry", {{"followsObs", true}, {"destinations", "rtmp://x/y"}}, "InvalidArgument"},
        {"UpdateEntry", {{"entryId", "nadie"}, {"name", "x"}}, "UnknownEntry"},
        {"UpdateEntry", {{"entryId", "e1"}, {"fill", "yes"}}, "InvalidArgument"},
        {"UpdateEntry",
         {{"entryId", "e1"}, {"destinations", QJsonArray{QJsonObject{{"destinationId", "zz"}}}}},
         "UnknownDestination"},
        {"AddDestination", {{"entryId", "e1"}}, "MissingArgument"},
        {"AddDestination", {{"entryId", "e1"}, {"address", "rist://@:5000"}}, "InvalidAddress"},
        {"UpdateDestination",
         {{"entryId", "e1"}, {"destinationId", "d1"}, {"address", "ftp://x"}},
         "InvalidAddress"},
        {"RemoveDestination", {{"entryId", "e1"}, {"destinationId", "zz"}}, "UnknownDestination"},
        {"AddDestination",
         {{"entryId", "e1"}, {"address", "rtmp://x/y"}, {"width", 1280}},
         "InvalidArgument"},
        {"AddDestination",
         {{"entryId", "e1"}, {"address", "rtmp://x/y"}, {"width", 100}, {"height", 100}},
         "InvalidArgument"},
        {"UpdateDestination",
         {{"entryId", "e1"}, {"destinationId", "d1"}, {"maxVideoKbps", -1}},
         "InvalidArgument"},
        {"UpdateDestination",
         {{"entryId", "e1"}, {"destinationId", "d1"}, {"audioTrack", 7}},
         "InvalidArgument"},
        {"UpdateDestination",
         {{"entryId", "e1"}, {"destinationId", "d1"}, {"delaySecs", 601}},
         "InvalidArgument"},
        // A service and its server are checked as the editor checks them.
        {"AddDestination", {{"entryId", "e1"}, {"service", "Nadie TV"}}, "UnknownService"},
        {"AddDestination",
         {{"entryId", "e1"}, {"service", "Twitch"}, {"server", "Marte"}},
         "UnknownServer"},
        {"AddDestination",
         {{"entryId", "e1"}, {"service", "Twitch"}, {"server", "rtmp://127.0.0.1/app/clave-s"}},
         "UnknownServer"},
        // A key pasted in the wrong field, or an address mistyped, is never told back.
        {"AddDestination",
         {{"entryId", "e1"}, {"service", "Twitch"}, {"server", "rtmp:/live.twitch.tv/app/clave-s"}},
         "UnknownServer"},
        {"AddDestination",
         {{"entryId", "e1"}, {"service", "Twitch"}, {"address", "rtmp://127.0.0.1/app"}},
         "InvalidAddress"},
        {"AddDestination", {{"entryId", "e1"}, {"server", twitchServer.name}}, "MissingArgument"},
        {"UpdateDestination",
         {{"entryId", "e1"},
          {"destinationId", "d1"},
          {"service", "Twitch"},
          {"server", twitchServer.name},
          {"address", otherTwitchUrl}},
         "InvalidArgument"},
        {"UpdateDestination",
         {{"entryId", "e1"}, {"destinationId", "d1"}, {"service", 3}},
         "InvalidArgument"},
        {"UpdateEntry",
         {{"entryId", "e1"}, {"destinations", QJsonArray{QJsonObject{{"service", "Nadie TV"}}}}},
         "UnknownService"},
        {"SetBitrate", {{"entryId", "e1"}}, "MissingArgument"},
        {"SetBitrate", {{"entryId", "e1"}, {"videoKbps", "9000"}}, "InvalidArgument"},
        {"SetBitrate", {{"entryId", "e1"}, {"videoKbps", 9000}, {"name", "x"}}, "UnknownField"},
        {"DeleteEntry", {{"entryId", 3}}, "MissingArgument"},
        {"CreateEntry", badIngest, "InvalidArgument"},
        {"CreateEntry", ristThroughRelay, "InvalidAddress"},
        // The secret is made here and never taken, nor told back.
        {"CreateEntry",
         {{"followsObs", true},
          {"relay", QJsonObject{{"address", "rtmp://127.0.0.1/relevo"},
                                {"statsUrl", relayStats},
                                {"secret", "clave-secreta-del-rele"}}}},
         "InvalidArgument"},
        {"AddDestination",
         {{"entryId", "e1"}, {"address", "rtmp://x/y"}, {"throughRelay", true}},
         "InvalidArgument"},
    };
    for (size_t row = 0; row < std::size(table); ++row) {
        const QJsonObject answer = request(QLatin1String(table[row].type), table[row].data);
        EXPECT_EQ(errorCode(answer), QLatin1String(table[row].code))
            << "row " << row << ": " << dump(answer).substr(0, 300);
        EXPECT_LT(dump(answer).size(), 2000u) << "row " << row << " echoes the request";
        EXPECT_EQ(dump(answer).find("clave-s"), std::string::npos) << dump(answer);
    }
    EXPECT_EQ(request("CreateEntry", oneDestination({{"address", "http://x/live"}}))
                  .value("error")
                  .toObject()
                  .value("message")
                  .toString(),
              validateDestinationAddress(QStringLiteral("http://x/live"), 1));
    EXPECT_EQ(
        request("CreateEntry", badIngest).value("error")["message"].toString(),
        planRelay({"rtmp://127.0.0.1:1935", relayStats, QString(16, 's'), {}, 19400}, {}).error);
    ASSERT_EQ(world.entries().size(), 1);
    EXPECT_EQ(world.entries().at(0), before);
    EXPECT_TRUE(listChanges().isEmpty()) << listChanges().join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(world.store.path())) << "a refused change was saved";

    // The ends themselves are taken.
    for (const QJsonObject& ends :
         {QJsonObject{{"width", 7680},
                      {"height", 160},
                      {"audioDelayMs", 1000},
                      {"videoKbps", kMaxVideoKbps},
                      {"audioKbps", 256}},
          QJsonObject{{"width", 160}, {"height", 7680}, {"audioDelayMs", 0}, {"videoKbps", 1}}}) {
        QJsonObject data = ends;
        data.insert("followsObs", true);
        const QJsonObject answer = request("CreateEntry", data);
        const EntryConfig* taken = world.controller.findEntry(answer.value("entryId").toString());
        ASSERT_TRUE(taken) << dump(answer);
        for (auto it = ends.begin(); it != ends.end(); ++it)
            EXPECT_EQ(remoteEntryFields(*taken).value(it.key()), it.value()) << dump(answer);
    }
}

TEST_F(RemoteControlTest, InputsAreCreatedChangedLiveAndDeletedRemotelyAndTheDockAndFileFollow) {
    RtmpServer rtmp;
    QString error;
    ASSERT_TRUE(rtmp.start(&error)) << error.toStdString();
    OBSSceneAutoRelease scene = createScene("gestion");
    OBSSourceAutoRelease colour = createColorSource("gestion-color", kOpaqueRed, 640, 360);
    addToScene(scene, colour);
    ASSERT_TRUE(remote.open());
    auto panel = world.openPanel();
    QList<QJsonObject> answers;
    const auto ask = [&](const char* type, const QJsonObject& data) {
        answers << request(QLatin1String(type), data);
        return answers.last();
    };
    const auto rtmpDestination = [&](const char* key) {
        return QJsonObject{{"address", rtmp.url()}, {"key", key}};
    };

    // It follows OBS, which has no scene live here: it sends its fallback, "gestion".
    QJsonObject answer = ask(
        "CreateEntry",
        {{"name", "Vertical"},
         {"source", "gestion"},
         {"followsObs", true},
         {"width", 640},
         {"height", 360},
         {"videoKbps", 600},
         {"destinations", QJsonArray{rtmpDestination("clave-g1"), rtmpDestination("clave-g2")}}});
    ASSERT_FALSE(answer.contains("error")) << dump(answer);
    const QString id = answer.value("entryId").toString();
    const QJsonArray created = answer.value("destinations").toArray();
    ASSERT_EQ(created.size(), 2);
    const QString d1 = created.at(0).toObject().value("destinationId").toString();
    const QString d2 = created.at(1).toObject().value("destinationId").toString();
    EXPECT_NE(panel->destinationButton(d2), nullptr) << "the dock shows a new input at once";
    ASSERT_FALSE(request("StartEntry", {{"entryId", id}}).contains("error"));
    ASSERT_TRUE(pumpUntil(
        [&] { return stateOf(id, d1) == QLatin1String("Live") && stateOf(id, d2) == "Live"; },
        30s));

    // Live: the bitrate reaches the running encoder.
    answer = ask("SetBitrate", {{"entryId", id}, {"videoKbps", 1500}});
    EXPECT_TRUE(answer.value("live").toBool()) << dump(answer);
    EXPECT_EQ(namesIn(answer.value("destinations"), "destinationId"), d1 + ',' + d2);
    OBSDataAutoRelease settings =
        obs_encoder_get_settings(world.controller.pipelineOf(id)->videoEncoder);
    EXPECT_EQ(obs_data_get_int(settings, "bitrate"), 1500);

    // What needs the input stopped is refused whole, and says which fields.
    static const bool registered = [] {
        registerFakeEncoderType({.id = "rc_test_remote_card", .displayName = "Tarjeta"});
        return true;
    }();
    ASSERT_TRUE(registered);
    world.store.profiles() << EncoderProfile{"Otro", "obs_x264", 600, 96, "aac", {}};
    const EntryConfig running = *world.controller.findEntry(id);
    const struct {
        const char* type;
        QJsonObject data;
        const char* fields;
    } refused[] = {
        {"UpdateEntry", {{"source", "gestion-color"}}, "source"},
        {"UpdateEntry", {{"followsObs", false}}, "followsObs"},
        {"UpdateEntry", {{"matches", QJsonObject{{"gestion", "gestion"}}}}, "matches"},
        {"UpdateEntry", {{"width", 1280}, {"name", "N"}}, "width"},
        {"UpdateEntry", {{"height", 720}}, "height"},
        {"UpdateEntry", {{"fill", true}}, "fill"},
        {"UpdateEntry", {{"encoder", "rc_test_remote_card"}}, "encoder"},
        {"UpdateEntry", {{"audioKbps", 96}}, "audioKbps"},
        {"UpdateEntry", {{"audioCodec", "opus"}}, "audioCodec"},
        {"UpdateEntry", {{"profile", "Otro"}}, "audioKbps"},
        {"UpdateDestination",
         {{"destinationId", d1}, {"address", rtmp.url() + "2"}},
         "destinations"},
        {"UpdateDestination", {{"destinationId", d1}, {"key", "otra"}}, "destinations"},
    };
    for (const auto& row : refused) {
        QJsonObject data = row.data;
        data.insert("entryId", id);
        answer = ask(row.type, data);
        EXPECT_EQ(errorCode(answer), QStringLiteral("EntryLive")) << dump(answer);
        EXPECT_EQ(namesIn(answer.value("error").toObject().value("fields"), "name"),
                  QLatin1String(row.fields));
    }
    EXPECT_EQ(*world.controller.findEntry(id), running);

    answer = ask("UpdateEntry", {{"entryId", id}, {"name", " Vertical 2 "}, {"audioDelayMs", 200}});
    EXPECT_FALSE(answer.contains("error")) << dump(answer);

    // A destination added while live starts; one removed stops; the first is never cut.
    answer = ask("AddDestination", {{"entryId", id}, {"address", rtmp.url()}, {"key", "clave-g3"}});
    const QString d3 = answer.value("destinationId").toString();
    ASSERT_FALSE(d3.isEmpty()) << dump(answer);
    ASSERT_TRUE(pumpUntil([&] { return stateOf(id, d3) == QLatin1String("Live"); }, 30s));

    // Its own rate and OBS's track 2: it alone restarts on an encode of its own.
    answer =
        ask("UpdateDestination",
            {{"entryId", id}, {"destinationId", d3}, {"maxVideoKbps", 300}, {"audioTrack", 2}});
    EXPECT_FALSE(answer.contains("error")) << dump(answer);
    ASSERT_TRUE(pumpUntil(
        [&] { return rtmp.publishes("clave-g3").size() == 2 && stateOf(id, d3) == "Live"; }, 30s));
    const QJsonArray renditions = request("GetEntries")
                                      .value("entries")
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value("renditions")
                                      .toArray();
    ASSERT_EQ(renditions.size(), 2) << dump(QJsonObject{{"r", renditions}});
    EXPECT_EQ(namesIn(renditions.at(0).toObject().value("destinations"), "destinationId"),
              d1 + ',' + d2);
    EXPECT_EQ(renditions.at(1).toObject().value("videoKbps").toInt(), 300);
    EXPECT_EQ(namesIn(renditions.at(1).toObject().value("destinations"), "destinationId"), d3);
    EXPECT_FALSE(
        ask("RemoveDestination", {{"entryId", id}, {"destinationId", d2}}).contains("error"));
    ASSERT_TRUE(pumpUntil([&] { return !world.controller.hasOutput(id, d2); }, 20s));
    EXPECT_EQ(stateOf(id, d1), QStringLiteral("Live"));
    EXPECT_EQ(rtmp.publishes("clave-g1").size(), 1);
    EXPECT_EQ(panel->destinationButton(d2), nullptr);

    // The file holds what GetEntries lists, with the keys protected.
    ConfigStore reread(world.store.path());
    ASSERT_TRUE(reread.load());
    const EntryConfig stored = reread.entriesOf(QStringLiteral("Escenas")).at(0);
    EXPECT_EQ(stored.nombre, QStringLiteral("Vertical 2"));
    EXPECT_EQ(stored.videoKbps, 1500);
    EXPECT_EQ(stored.retrasoAudioMs, 200);
    EXPECT_EQ(stored.destinos.size(), 2);
    EXPECT_EQ(stored.destinos.at(1).clave, QStringLiteral("clave-g3"));
    QFile file(world.store.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("clave-g")) << "a key stored in the clear";
    const QJsonObject listed = request("GetEntries").value("entries").toArray().at(0).toObject();
    EXPECT_EQ(listed.value("videoKbps").toInt(), 1500);
    EXPECT_EQ(listed.value("audioDelayMs").toInt(), 200);
    EXPECT_EQ(listed.value("width").toInt(), 640);
    EXPECT_EQ(namesIn(listed.value("destinations"), "destinationId"), d1 + ',' + d3);
    const QJsonObject third = listed.value("destinations").toArray().at(1).toObject();
    EXPECT_EQ(third.value("maxVideoKbps").toInt(), 300);
    EXPECT_EQ(third.value("audioTrack").toInt(), 2);

    EXPECT_FALSE(ask("DeleteEntry", {{"entryId", id}}).contains("error"));
    EXPECT_TRUE(world.entries().isEmpty());
    EXPECT_EQ(panel->destinationButton(d1), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return world.controller.retiringRuntimeCount() == 0; }, 20s));

    const QString both = d1 + ',' + d2;
    const QString kept = d1 + ',' + d3;
    const QString three = both + ',' + d3;
    EXPECT_EQ(listChanges().join('\n').toStdString(),
              QStringList({"created " + id + ' ' + both, "updated " + id + ' ' + both,
                           "updated " + id + ' ' + both, "updated " + id + ' ' + three,
                           "updated " + id + ' ' + three, "updated " + id + ' ' + kept,
                           "removed " + id + ' '})
                  .join('\n')
                  .toStdString());
    for (const QJsonObject& each : answers)
        EXPECT_FALSE(dump(each).find("clave-g") != std::string::npos) << dump(each);
}

TEST_F(RemoteControlTest, AnInputSendsThroughItsRelayWhoseSecretNeverLeaves) {
    // The test server stands in for the relay: it takes OBS's stream, and its page answers 404.
    RtmpServer relay;
    QString error;
    ASSERT_TRUE(relay.start(&error)) << error.toStdString();
    OBSSceneAutoRelease scene = createScene("rele");
    OBSSourceAutoRelease colour = createColorSource("rele-color", kOpaqueRed, 640, 360);
    addToScene(scene, colour);
    ASSERT_TRUE(remote.open());
    const QJsonObject settings{
        {"address", relay.url()},
        {"statsUrl", QStringLiteral("http://127.0.0.1:%1/stat").arg(relay.httpPort())},
        {"allowFrom", "127.0.0.1"}};
    const QJsonObject relayed{
        {"address", "rtmp://127.0.0.1/live"}, {"key", "clave-r1"}, {"throughRelay", true}};
    const QJsonObject created = request(
        "CreateEntry", {{"source", "rele"},
                        {"relay", settings},
                        {"destinations", QJsonArray{relayed, QJsonObject{{"address", relay.url()},
                                                                         {"key", "clave-r2"}}}}});
    const QString id = created.value("entryId").toString();
    ASSERT_TRUE(world.controller.findEntry(id)) << dump(created);
    const QString secret = world.controller.findEntry(id)->relevo.secreto;
    const QString d1 = world.controller.findEntry(id)->destinos.at(0).id;
    const auto listed = [&] {
        const QByteArray text = QJsonDocument(request("GetEntries")).toJson();
        EXPECT_FALSE(text.contains(secret.toUtf8()) || text.contains("clave-r")) << text.data();
        return QJsonDocument::fromJson(text)["entries"][0].toObject();
    };
    QJsonObject expected = settings;
    expected.insert("configurationStale", true);
    expected.insert("link", "idle");
    const QJsonObject idle = listed();
    EXPECT_EQ(idle["relay"].toObject(), expected) << dump(idle);
    EXPECT_TRUE(idle["destinations"][0]["throughRelay"].toBool());
    EXPECT_FALSE(idle["destinations"][1]["throughRelay"].toBool());
    QFile file(world.store.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString stored = QRegularExpression(QStringLiteral(R"re("secreto"\s*:\s*"([^"]*)")re"))
                               .match(QString::fromUtf8(file.readAll()))
                               .captured(1);
    EXPECT_TRUE(stored.startsWith(QLatin1String(kProtectedPrefix))) << stored.toStdString();

    // OBS publishes to the relay under the secret; the relayed destination's status is the one
    // the controller makes of the relay's.
    ASSERT_FALSE(request("StartEntry", {{"entryId", id}}).contains("error"));
    ASSERT_TRUE(pumpUntil(
        [&] { return !world.controller.destinationStatus(id, d1).message.isEmpty(); }, 30s));
    const QJsonObject live = listed();
    EXPECT_EQ(live["relay"]["link"].toString(), QStringLiteral("unreachable")) << dump(live);
    EXPECT_EQ(live["destinations"][0]["state"].toString(), stateOf(id, d1));
    EXPECT_EQ(live["destinations"][0]["message"].toString(),
              world.controller.destinationStatus(id, d1).message);
    EXPECT_EQ(relay.publishes(secret).size(), 1);
}

TEST_F(RemoteControlTest, AnInputWithARelayNothingUsesTakesTheRemoteEditsTheEditorTakes) {
    const QString relayAddress = QStringLiteral("rtmp://127.0.0.1/relevo");
    const QString relayStats = QStringLiteral("http://127.0.0.1:8088/stat");
    OBSSceneAutoRelease scene = createScene("rele-sin-uso");
    EntryConfig plain = entrySending(QStringLiteral("rele-sin-uso"), 640, 360,
                                     {destination("d1", "rtmp://127.0.0.1/live", "clave-d1")});
    plain.id = QStringLiteral("e1");
    // What the editor's OK keeps: a relay with only its address typed, nothing marked for it.
    EntryDialog dialog(nullptr, plain, true, false, {});
    dialog.relayBox()->ingestEdit()->setText(relayAddress);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const EntryConfig addressOnly = dialog.resultEntry();
    // What the editor keeps (and the settings file reads back) when the relay's address is
    // cleared: the rows' marks.
    EntryConfig marksWithoutRelay = plain;
    marksWithoutRelay.destinos[0].porRelevo = true;
    // A relay whose secret was protected elsewhere and does not open here.
    EntryConfig unopened = plain;
    unopened.relevo.entrada = relayAddress;
    unopened.relevo.estadisticas = relayStats;
    unopened.relevo.storedSecreto = {QStringLiteral("sellado-en-otro-equipo"), false, {}};
    ASSERT_TRUE(remote.open());
    const struct {
        const char* what;
        EntryConfig entry;
    } cases[] = {{"address only", addressOnly},
                 {"marks without relay", marksWithoutRelay},
                 {"unopened secret", unopened}};
    for (const auto& [what, entry] : cases) {
        world.entries().clear();
        world.entries() << entry;
        const QJsonObject answer = request("SetBitrate", {{"entryId", "e1"}, {"videoKbps", 1500}});
        EXPECT_FALSE(answer.contains("error")) << what << ": " << dump(answer);
    }
    // Nor does a request that names the relay put a new secret over the stored one unsaid.
    world.entries().clear();
    world.entries() << unopened;
    const QJsonObject answer = request(
        "UpdateEntry", {{"entryId", "e1"}, {"relay", QJsonObject{{"allowFrom", "127.0.0.1"}}}});
    EXPECT_TRUE(answer.contains("error") ||
                world.controller.findEntry("e1")->relevo.storedSecreto.stored ==
                    QStringLiteral("sellado-en-otro-equipo"))
        << dump(answer);
}

TEST_F(RemoteControlTest, ARelayAddressTheRelayWouldNotTakeIsListedMasked) {
    // The editor keeps whatever the relay's fields hold while nothing is marked for it: here a
    // platform's address pasted there, key and all.
    EntryConfig entry = entrySending(QStringLiteral("no-existe"), 640, 360, {});
    entry.id = QStringLiteral("e1");
    entry.relevo.entrada = QStringLiteral("rtmp://plataforma.example/live2?clave=clave-pegada");
    entry.relevo.estadisticas = QStringLiteral("https://usuario:clave-web@rele.example:8443/stat");
    world.entries() << entry;
    ASSERT_TRUE(remote.open());
    const QByteArray text = QJsonDocument(request("GetEntries")).toJson();
    for (const char* secret : {"clave-pegada", "clave-web"})
        EXPECT_FALSE(text.contains(secret)) << secret << " in " << text.toStdString();
}

TEST_F(RemoteControlTest, SetAsideInputsBroughtHereAreTold) {
    EntryConfig entry =
        entrySending(QStringLiteral("vieja"), 0, 0, {destination("d1", "rtmp://h/live")});
    entry.id = QStringLiteral("e1");
    world.entries(QStringLiteral("Vieja")) << entry;
    ASSERT_TRUE(world.store.setAsideCollection(QStringLiteral("Vieja")));
    ASSERT_TRUE(remote.open());
    auto panel = world.openPanel();
    panel->bringBackSetAside(0);
    ASSERT_EQ(world.entries().size(), 1);
    EXPECT_EQ(listChanges().join('\n'), "created " + world.entries().at(0).id + " d1");
}

TEST_F(RemoteControlTest, RemoteChangesMadeWhileTheEditorIsOpenOutliveItsOk) {
    RtmpServer rtmp;
    QString error;
    ASSERT_TRUE(rtmp.start(&error)) << error.toStdString();
    OBSSceneAutoRelease scene = createScene("editada");
    OBSSourceAutoRelease colour = createColorSource("editada-color", kOpaqueRed, 640, 360);
    addToScene(scene, colour);
    EntryConfig entry = entrySending(QStringLiteral("editada"), 640, 360,
                                     {destination("d1", rtmp.url(), "clave-e1"),
                                      destination("d2", rtmp.url(), "clave-e2"),
                                      destination("d4", rtmp.url(), "clave-e4")});
    entry.id = QStringLiteral("e1");
    entry.videoKbps = 800;
    world.entries() << entry;
    ASSERT_TRUE(remote.open());
    auto panel = world.openPanel();
    ASSERT_FALSE(request("StartDestination", {{"entryId", "e1"}, {"destinationId", "d1"}})
                     .contains("error"));
    ASSERT_TRUE(pumpUntil([&] { return stateOf("e1", "d1") == QLatin1String("Live"); }, 30s));

    // Requests run inside the dialog's own loop; the user only renames the input.
    QString d3;
    auto watch = whenModalDialogOpens(
        [&](QDialog* dialog) {
            request("UpdateDestination",
                    {{"entryId", "e1"}, {"destinationId", "d2"}, {"key", "clave-nueva"}});
            d3 = request("AddDestination",
                         {{"entryId", "e1"}, {"address", rtmp.url()}, {"key", "clave-e3"}})
                     .value("destinationId")
                     .toString();
            request("RemoveDestination", {{"entryId", "e1"}, {"destinationId", "d4"}});
            request("SetBitrate", {{"entryId", "e1"}, {"videoKbps", 1500}});
            static_cast<EntryDialog*>(dialog)->nameEdit()->setText("Editada");
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                              Qt::LeftButton);
        },
        &EntryDialog::staticMetaObject);
    panel->editEntry("e1");
    ASSERT_TRUE(watch->acted());
    ASSERT_FALSE(d3.isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return stateOf("e1", d3) == QLatin1String("Live"); }, 30s));

    const EntryConfig& stored = *world.controller.findEntry("e1");
    QStringList ids;
    for (const DestConfig& each : stored.destinos)
        ids << each.id + '=' + each.clave;
    EXPECT_EQ(ids.join(' '), "d1=clave-e1 d2=clave-nueva " + d3 + "=clave-e3");
    EXPECT_EQ(stored.nombre, QStringLiteral("Editada"));
    EXPECT_EQ(stored.videoKbps, 1500);
    ConfigStore reread(world.store.path());
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.entriesOf(QStringLiteral("Escenas")).value(0), stored);
    // What streams has its card and was never told gone.
    EXPECT_NE(panel->destinationButton(d3), nullptr);
    world.controller.detectChanges();
    for (const auto& [type, data] : api.events())
        EXPECT_FALSE(data.value("destinationId") == d3 && data.value("newState") == "Idle")
            << "told Idle while it streams";
    world.controller.shutdown(); // while the server runs
}

TEST_F(RemoteControlTest, ClosingAnswersAWaitingRequestAtOnceAndItsWorkNeverRuns) {
    EntryConfig entry = entrySending(QStringLiteral("no-existe"), 640, 360, {});
    entry.id = QStringLiteral("e1");
    world.entries() << entry;
    ASSERT_TRUE(remote.open());
    // The interface thread is busy (not running its loop) while the request waits for it.
    auto waiting = std::async(std::launch::async, [&] {
        return api.call("relaycast", "StopEntry", {{"entryId", "e1"}});
    });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
    remote.close();
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
    const QJsonObject answer = waiting.get();
    EXPECT_EQ(errorCode(answer), QStringLiteral("Unavailable")) << dump(answer);
    EXPECT_EQ(api.registeredRequestCount(), 0);
    EXPECT_EQ(api.call("relaycast", "GetEntries").value("status").toString(),
              QStringLiteral("No request was found by that name."));
    pumpFor(100ms);
    EXPECT_EQ(controllerLookups, 0);
}

TEST_F(RemoteControlTest, RequestsOnTheGraphicsThreadNeverWaitForTheInterfaceThread) {
    EntryConfig entry = entrySending(QStringLiteral("no-existe"), 640, 360,
                                     {destination("d1", "rtmp://127.0.0.1:9/live", "k")});
    entry.id = QStringLiteral("e1");
    world.entries() << entry;
    ASSERT_TRUE(remote.open());
    remote.refreshSnapshot(world.controller);

    // obs-websocket runs a SerialFrame batch from a tick of the graphics thread, while the
    // interface thread may be busy (here: it does not run its loop at all).
    struct FrameBatch {
        FakeWebSocketApi* api;
        std::atomic<bool> ran{false};
        std::promise<std::pair<QJsonObject, QJsonObject>> answers;
        double seconds = 0;
    } batch{&api};
    const auto tick = [](void* param, float) {
        auto& b = *static_cast<FrameBatch*>(param);
        if (b.ran.exchange(true))
            return;
        const auto begin = std::chrono::steady_clock::now();
        QJsonObject entries = b.api->call("relaycast", "GetEntries");
        QJsonObject start = b.api->call("relaycast", "StartEntry", {{"entryId", "e1"}});
        b.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        b.answers.set_value({entries, start});
    };
    obs_add_tick_callback(tick, &batch);
    auto answered = batch.answers.get_future();
    const bool inTime = answered.wait_for(3s) == std::future_status::ready;
    if (!inTime)
        pumpUntil([&] { return answered.wait_for(0s) == std::future_status::ready; }, 40s);
    obs_remove_tick_callback(tick, &batch);
    ASSERT_TRUE(inTime) << "the graphics thread waited for the interface thread";
    const auto [entries, start] = answered.get();
    EXPECT_LT(batch.seconds, 0.5);
    EXPECT_EQ(entries.value("entries").toArray().at(0).toObject().value("entryId").toString(),
              QStringLiteral("e1"))
        << dump(entries);
    EXPECT_EQ(errorCode(start), QStringLiteral("Unavailable")) << dump(start);
    pumpFor(100ms);
    EXPECT_EQ(controllerLookups, 0) << "nothing was left to run on the interface thread";
}

TEST_F(RemoteControlTest, ServicesAreTheHostsAndADestinationNamesItsServiceAndServer) {
    EntryConfig entry = entrySending(QStringLiteral("no-existe"), 1280, 720,
                                     {destination("d1", "rtmp://127.0.0.1:9/live", "k")});
    entry.id = QStringLiteral("e1");
    entry.videoKbps = 8000; // above what Twitch takes
    // Keyframes every 10 s: what no cap or size of its own mends.
    OBSSceneAutoRelease scene = createScene("servicios");
    EntryConfig slow = entrySending(QStringLiteral("servicios"), 1280, 720, {});
    slow.id = QStringLiteral("e2");
    slow.ajustesCodificador = QStringLiteral(R"({"keyint_sec": 10, "bitrate": 1500})");
    world.entries() << entry << slow;
    ASSERT_TRUE(remote.open());

    const QJsonObject listed = request("GetServices");
    const QJsonArray services = listed.value("services").toArray();
    EXPECT_GT(services.size(), 50);
    EXPECT_FALSE(QJsonDocument(listed).toJson().contains("services.json")) << "a local path";
    QJsonObject twitch;
    QString profiled; // a service that recommends a codec profile
    for (const QJsonValue& each : services) {
        const QJsonObject service = each.toObject();
        const QJsonObject limits = service.value("limits").toObject();
        if (service.value("name") == QLatin1String("Twitch"))
            twitch = service;
        if (profiled.isEmpty() && limits.contains("profile"))
            profiled = service.value("name").toString();
        for (const char* figure : {"maxVideoKbps", "maxAudioKbps", "keyintSecs", "maxFps"})
            EXPECT_NE(limits.value(QLatin1String(figure)).toInt(-1), 0) << "a zero limit told";
        for (const char* list : {"resolutions", "bitrateBySize"})
            EXPECT_NE(limits.value(QLatin1String(list)).toArray({1}).size(), 0) << "an empty one";
    }
    const QJsonObject limits = twitch.value("limits").toObject();
    EXPECT_TRUE(twitch.value("common").toBool()) << dump(twitch).substr(0, 300);
    EXPECT_EQ(limits.value("keyintSecs").toInt(), 2);
    EXPECT_EQ(limits.value("maxVideoKbps").toInt(), 6000);
    EXPECT_TRUE(namesIn(limits.value("videoCodecs"), "name").split(',').contains("h264"));
    const QJsonArray servers = twitch.value("servers").toArray();
    ASSERT_GT(servers.size(), 2);
    const QString serverName = servers.at(2).toObject().value("name").toString();
    const QString serverUrl = servers.at(2).toObject().value("url").toString();
    const StreamingService* hostTwitch = hostServices().find("Twitch");
    ASSERT_NE(hostTwitch, nullptr);
    const QString preferredUrl = hostTwitch->servers[preferredServer(*hostTwitch)].url;

    const struct {
        QJsonObject data;
        QString url;
        const char* service;
        int cap;
    } added[] = {
        {{{"service", "Twitch"}, {"key", "k"}}, preferredUrl, "Twitch", 6000},
        {{{"service", "Twitch"}, {"server", serverName}}, serverUrl, "Twitch", 6000},
        {{{"service", "Twitch"}, {"server", serverUrl + '/'}}, serverUrl, "Twitch", 6000},
        {{{"address", serverUrl}}, serverUrl, "Twitch", 6000}, // recognised, as the editor does
        {{{"service", "Twitch"}, {"maxVideoKbps", 0}}, preferredUrl, "Twitch", 0},
        {{{"service", ""}, {"address", serverUrl}}, serverUrl, "", 0},
        {{{"address", "rtmp://127.0.0.1/app"}}, "rtmp://127.0.0.1/app", "", 0},
    };
    for (const auto& row : added) {
        QJsonObject data = row.data;
        data.insert("entryId", "e1");
        const QJsonObject answer = request("AddDestination", data);
        const DestConfig* made =
            world.controller.findDestination("e1", answer.value("destinationId").toString());
        ASSERT_NE(made, nullptr) << dump(answer);
        EXPECT_EQ(made->url, row.url) << dump(data);
        EXPECT_EQ(made->servicio, QLatin1String(row.service)) << dump(data);
        EXPECT_EQ(made->envio.videoKbpsMax, row.cap) << dump(data);
        EXPECT_EQ(answer.value("service").toString(), QLatin1String(row.service));
        EXPECT_FALSE(answer.contains("serviceRefusals")) << dump(answer);
    }

    // A service named alone keeps an address already of it; "" makes the address the user's.
    const QString twitchId = world.entries().at(0).destinos.at(2).id;
    QJsonObject answer =
        request("UpdateDestination",
                {{"entryId", "e1"}, {"destinationId", twitchId}, {"service", "Twitch"}});
    EXPECT_EQ(world.controller.findDestination("e1", twitchId)->url, serverUrl) << dump(answer);
    // A cap raised on purpose stays when the same service and address are sent again.
    request("UpdateDestination",
            {{"entryId", "e1"}, {"destinationId", twitchId}, {"maxVideoKbps", 8000}});
    request("UpdateDestination", {{"entryId", "e1"},
                                  {"destinationId", twitchId},
                                  {"service", "Twitch"},
                                  {"address", serverUrl}});
    EXPECT_EQ(world.controller.findDestination("e1", twitchId)->envio.videoKbpsMax, 8000);
    answer = request("UpdateDestination",
                     {{"entryId", "e1"}, {"destinationId", twitchId}, {"service", ""}});
    EXPECT_FALSE(answer.contains("service")) << dump(answer);
    EXPECT_EQ(world.controller.findDestination("e1", twitchId)->servicio, QString());
    // The user's own address on purpose, or one stored before services were remembered: the
    // same address sent again leaves it so, and its cap.
    request("UpdateDestination",
            {{"entryId", "e1"}, {"destinationId", twitchId}, {"address", serverUrl}});
    EXPECT_EQ(world.controller.findDestination("e1", twitchId)->servicio, QString());
    EXPECT_EQ(world.controller.findDestination("e1", twitchId)->envio.videoKbpsMax, 8000);
    const QJsonArray listedDestinations = request("GetEntries")
                                              .value("entries")
                                              .toArray()
                                              .at(0)
                                              .toObject()
                                              .value("destinations")
                                              .toArray();
    EXPECT_EQ(listedDestinations.at(1).toObject().value("service").toString(), "Twitch");
    EXPECT_FALSE(listedDestinations.at(2).toObject().contains("service"));
    EXPECT_FALSE(listedDestinations.at(0).toObject().contains("service"));

    // What the service recommends is told; what it cannot take is told before any start.
    ASSERT_FALSE(profiled.isEmpty());
    answer = request("AddDestination", {{"entryId", "e1"}, {"service", profiled}});
    EXPECT_NE(namesIn(answer.value("serviceNotes"), "message"), QString()) << dump(answer);
    answer =
        request("CreateEntry", {{"followsObs", true},
                                {"destinations", QJsonArray{QJsonObject{{"service", "Twitch"}}}}});
    EXPECT_EQ(answer.value("destinations").toArray().at(0).toObject().value("service"), "Twitch")
        << dump(answer);
    answer = request("AddDestination", {{"entryId", "e2"}, {"service", "Twitch"}});
    const QString refusal = namesIn(answer.value("serviceRefusals"), "message");
    EXPECT_TRUE(refusal.contains("Twitch")) << dump(answer);
    const QJsonObject start = request(
        "StartDestination", {{"entryId", "e2"}, {"destinationId", answer.value("destinationId")}});
    EXPECT_EQ(errorCode(start), QStringLiteral("StartFailed"));
    EXPECT_TRUE(start.value("error").toObject().value("message").toString().endsWith(refusal))
        << dump(start);
}

TEST(RemoteControlWithoutObsWebsocket, IsOffWithALogLineAndNothingElseBreaks) {
    LogCapture log;
    PanelWorld world;
    WebSocketVendor vendor;
    RemoteControl remote(vendor, [&] { return &world.controller; });
    EXPECT_FALSE(remote.open());
    EXPECT_TRUE(log.linesAt(LOG_INFO).contains(
        QStringLiteral("[relaycast] obs-websocket is not available: remote control is off")));
    remote.tell(DestinationChange{"e1", "d1", DestinationState::Idle, {}});
    remote.close();
}

} // namespace
