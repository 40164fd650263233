// The boot loader's configuration records: the records themselves, the plan
// of a write, and the exchanges against a scripted loader.
#include "protocol/ispconfig.h"
#include "protocol/isprecords.h"
#include "protocol/transferresult.h"

#include "protocolfixture.h"

#include <algorithm>
#include <deque>
#include <map>

using namespace protocol;

namespace {

// One record erases both bytes, so a plan that needs to raise a bit in either of them loses the
// other as well.
std::string E()
{
    return IspEraseVectorStatusRecord();
}
std::string V(unsigned char value)
{
    return IspProgramVectorRecord(value);
}
std::string S(unsigned char value)
{
    return IspProgramStatusRecord(value);
}
// Bits count from 1 here, but the record carries the number less one: bit 2 gives the data bytes
// 05 01.
std::string B(int bit)
{
    return IspProgramSecurityRecord(bit);
}

// The expected texts are written out in full, so a mistake in the shared record builder cannot
// hide. The last byte brings the sum of all bytes to 0 modulo 256: for the vector FC,
// 03+03+06+01+FC is 109h, and F7 completes it to 200h.
TEST(IspConfigRecords, AsTheLoaderTakesThem)
{
    struct Case {
        const char* what;
        std::string record;
        const char* expected;
    };
    // The boot loader's own examples: erase vector and status, program the
    // boot vector with FC, program security bit 2.
    const Case cases[] = {
        {"erase vector and status", E(), ":020000030400F7"},
        {"program vector FC", V(0xFC), ":030000030601FCF7"},
        {"program security bit 2", B(2), ":020000030501F5"},
        {"program status 00", S(0x00), ":03000003060000F4"},
        {"program security bit 1", B(1), ":020000030500F6"},
        {"read status", IspConfigReadRecord(kIspConfigStatus), ":020000050701F1"},
        {"read vector", IspConfigReadRecord(kIspConfigVector), ":020000050702F0"},
        {"read security", IspConfigReadRecord(kIspConfigSecurity), ":020000050700F2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.record, c.expected);
    }
}

TEST(IspConfigRecords, WhichChipsTakeThem)
{
    for (int code = 0; code <= 20; ++code) {
        SCOPED_TRACE(code);
        // Code 20 is left out although it counts as a boot loader device elsewhere, so the family
        // check cannot stand in for this one.
        EXPECT_EQ(TakesIspConfigRecords(code), code >= 4 && code <= 19);
    }
    EXPECT_FALSE(TakesIspConfigRecords(kNoDeviceType));
    EXPECT_FALSE(TakesIspConfigRecords(-1));
}

TEST(IspConfigRecords, WhereAResetGoes)
{
    struct Case {
        unsigned char status, vector;
        IspResetTarget expected;
    };
    // Status 00 runs the user's program whatever the vector holds. With any other status shown,
    // even 01, the vector decides: FC reaches the loader, while FF, F8 and 00 miss it.
    const Case cases[] = {
        {0x00, 0xFC, IspResetTarget::UserProgram},  {0x00, 0xFF, IspResetTarget::UserProgram},
        {0xFF, 0xFC, IspResetTarget::Loader},       {0x01, 0xFC, IspResetTarget::Loader},
        {0xFF, 0xFF, IspResetTarget::MissesLoader}, {0xFF, 0xF8, IspResetTarget::MissesLoader},
        {0x80, 0x00, IspResetTarget::MissesLoader},
    };
    for (const Case& c : cases) {
        // Without the casts the bytes would be printed as characters instead of numbers.
        SCOPED_TRACE(testing::Message() << int(c.status) << " " << int(c.vector));
        IspConfig config;
        config.status = c.status;
        config.vector = c.vector;
        EXPECT_EQ(ResetTargetOf(config), c.expected);
    }
}

IspConfig Chip(unsigned char status, unsigned char vector, unsigned char security = 0)
{
    IspConfig c;
    c.status = status;
    c.vector = vector;
    c.security = security;
    return c;
}

// Entry 0 of the array stands for security bit 1, so {true, false, true} asks for B(1) and B(3).
// Left out, no security record is wanted.
IspConfigWanted Want(unsigned char status, unsigned char vector, std::array<bool, kIspSecurityBits> bits = {})
{
    IspConfigWanted w;
    w.status = status;
    w.vector = vector;
    w.securityBits = bits;
    return w;
}

// Programming can only clear bits, so FC to F8 needs no erase, while F8 to FC must raise a bit and
// does. The lists are compared whole, so a record too many, a missing one or a changed order
// fails.
TEST(PlanConfigWrite, Plans)
{
    struct Case {
        const char* what;
        IspConfig before;
        IspConfigWanted wanted;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"nothing to change", Chip(0xFF, 0xFC), Want(0xFF, 0xFC), {}},
        {"status FF to 00 by programming alone", Chip(0xFF, 0xFC), Want(0x00, 0xFC), {S(0x00)}},
        {"vector FC to F8 by programming alone", Chip(0xFF, 0xFC), Want(0xFF, 0xF8), {V(0xF8)}},
        // After the erase the vector is FFh: it is rewritten, even when it
        // was right before.
        {"status 00 to FF takes the erase", Chip(0x00, 0xFC), Want(0xFF, 0xFC), {E(), V(0xFC)}},
        // Status 00 goes before the vector: a reset then runs the user's
        // code whatever the vector holds.
        {"vector F8 to FC takes the erase", Chip(0x00, 0xF8), Want(0x00, 0xFC), {E(), S(0x00), V(0xFC)}},
        {"status 00 and a vector past the loader", Chip(0xFF, 0xFC), Want(0x00, 0x80), {S(0x00), V(0x80)}},
        // Any other status sends a reset through the vector: the vector first.
        {"one status bit to raise", Chip(0x0F, 0xFC), Want(0xF0, 0xFC), {E(), V(0xFC), S(0xF0)}},
        {"status 7F and the loader's vector", Chip(0xFF, 0xFF), Want(0x7F, 0xFC), {V(0xFC), S(0x7F)}},
        {"the erase alone reaches FF and FF", Chip(0x00, 0xF8), Want(0xFF, 0xFF), {E()}},
        {"security bits after the bytes, in bit order",
         Chip(0x00, 0xF8),
         Want(0x00, 0xFC, {true, false, true}),
         {E(), S(0x00), V(0xFC), B(1), B(3)}},
        {"security bit with programming alone",
         Chip(0xFF, 0xFC),
         Want(0x00, 0xFC, {false, true, false}),
         {S(0x00), B(2)}},
        // The byte the chip reports does not say which bits it has.
        {"security bits sent whatever the byte reads",
         Chip(0xFF, 0xFC, 0x0E),
         Want(0xFF, 0xFC, {true, true, true}),
         {B(1), B(2), B(3)}},
        {"no tick, no security record", Chip(0xFF, 0xFC, 0x0E), Want(0xFF, 0xFC), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlanConfigWrite(c.before, c.wanted), c.records);
    }
}

// Played on flash (an erase gives FFh, programming only clears bits), every
// plan ends at the wanted bytes and erases only when programming cannot get
// there. A write can end after any record (refused, or the line lost): the
// chip is left where the records so far took it. No plan leaves a chip
// whose reset misses the loader where the other order of the same two
// records would not; the erased state right after the erase is the same
// for every order.
TEST(PlanConfigWrite, EveryPlanReachesTheWantedBytesThroughTheSafestStates)
{
    // The ten values cover no bits, all bits, single-bit steps and the opposites 0F and F0. Taken
    // for both bytes before and after, they give 10,000 plans.
    const unsigned char values[] = {0x00, 0x01, 0x0F, 0x7F, 0x80, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
    // Maps each record text back to the byte and value it programs, so the playback below needs no
    // parser of its own.
    const std::map<std::string, std::pair<int, int>> programs = [&] {
        std::map<std::string, std::pair<int, int>> m; // record -> (0 status / 1 vector, value)
        for (unsigned char v : values) {
            m[S(v)] = {0, v};
            m[V(v)] = {1, v};
        }
        return m;
    }();
    // The states a failure after each record leaves, the erase's own aside,
    // and whether one of them sends a reset past the loader.
    struct Played {
        IspConfig end;
        bool erased = false;
        bool missesLoader = false;
    };
    // Plays the records on a copy of the starting bytes, the way flash would take them. Security
    // records are not in the map and would be reported as unexpected, since these plans ask for
    // none.
    auto play = [&](const IspConfig& before, const std::vector<std::string>& records) {
        Played p;
        p.end = before;
        for (const std::string& record : records) {
            if (record == E()) {
                // Compares addresses, not texts: a second erase later in the plan has the same
                // text as the first and would pass a comparison of strings.
                EXPECT_TRUE(&record == &records.front()) << "the erase comes first";
                p.end.status = p.end.vector = 0xFF;
                p.erased = true;
                // Skips the reset check below. An erased chip holds FF and FF, which misses the
                // loader, so counting that state would mark each plan with an erase as stranding.
                continue;
            }
            const auto r = programs.find(record);
            if (r == programs.end()) {
                ADD_FAILURE() << "unexpected record " << record;
                continue;
            }
            (r->second.first == 0 ? p.end.status : p.end.vector) &=
                static_cast<unsigned char>(r->second.second);
            // Once set it stays set: a single bad state along the way counts, even if the next
            // record mends it.
            p.missesLoader = p.missesLoader || ResetTargetOf(p.end) == IspResetTarget::MissesLoader;
        }
        return p;
    };
    int stranding = 0;
    for (unsigned char bs : values)
        for (unsigned char bv : values)
            for (unsigned char ws : values)
                for (unsigned char wv : values) {
                    SCOPED_TRACE(testing::Message()
                                 << int(bs) << " " << int(bv) << " -> " << int(ws) << " " << int(wv));
                    const auto plan = PlanConfigWrite(Chip(bs, bv), Want(ws, wv));
                    const Played p = play(Chip(bs, bv), plan);
                    EXPECT_EQ(p.end.status, ws);
                    EXPECT_EQ(p.end.vector, wv);
                    // An erase is due exactly when a wanted 1 bit is 0 now. From F8 to FC, F8 & FC
                    // is F8 and not FC, so it is needed; from FC to F8 the result is F8, so it is
                    // not.
                    EXPECT_EQ(p.erased, (bs & ws) != ws || (bv & wv) != wv);

                    auto other = plan;
                    const auto s = std::find_if(other.begin(), other.end(),
                                                [&](const std::string& r) { return r == S(ws); });
                    const auto v = std::find_if(other.begin(), other.end(),
                                                [&](const std::string& r) { return r == V(wv); });
                    // With only one of the two bytes programmed, or none, there is no second order
                    // to compare with.
                    if (s == other.end() || v == other.end())
                        continue;
                    // Only the two programming records trade places; an erase stays at the front,
                    // as the playback demands.
                    std::iter_swap(s, v);
                    const Played o = play(Chip(bs, bv), other);
                    // One-sided on purpose: when the wanted bytes themselves miss the loader, both
                    // orders end there and neither is better.
                    EXPECT_FALSE(p.missesLoader && !o.missesLoader) << "the other order is safer";
                    stranding += o.missesLoader && !p.missesLoader;
                }
    // The pairs where the order matters are there: FF/FC to 00/80 is one.
    EXPECT_GT(stranding, 0);
}

// A scripted loader that holds the three configuration bytes and answers
// their reads as the chip does: the echo, two digits, '.', CR LF.
class IspConfigExchange : public ProtocolTest {
protected:
    IspConfigExchange()
    {
        // Code 9 lies within 4 to 19, the codes that take these records.
        select(9, kFamilyPhilips);
        link.dataResponder = [this](const LinkCall& call) { return serve(call); };
    }

    // Synchronisation is answered first and uses up no fault; then queued faults go out, one per
    // record; only then does the loader answer properly. Write records are acknowledged but do not
    // change the three bytes held here.
    ScriptedReply serve(const LinkCall& call)
    {
        const std::string sent = call.dataText();
        // A single character is a synchronisation try, as records are longer. While syncOk is
        // false it gets silence and is not counted, so syncTries holds answered tries only.
        if (sent.size() == 1) {
            if (!syncOk)
                return ScriptedReply::silent();
            ++syncTries;
            return ScriptedReply::text(sent);
        }
        if (!faults.empty()) {
            ScriptedReply r = faults.front();
            faults.pop_front();
            return r;
        }
        // After the colon come two digits of length and four of address, so the record type sits
        // at 7 and 8. In a read record the data starts at 9, and its second byte, at 11 and 12,
        // picks the value.
        if (HexPairToByte(sent[7], sent[8]) == kIspTypeByteRead) {
            const unsigned char select = HexPairToByte(sent[11], sent[12]);
            const unsigned char value = select == kIspConfigStatus   ? status
                                        : select == kIspConfigVector ? vector
                                                                     : security;
            char pair[2];
            BytesToHexText(&value, 1, pair);
            // The length is given because the two-character array has no room for a terminating
            // zero.
            return ScriptedReply::text(sent + std::string(pair, 2) + ".\r\n");
        }
        return ScriptedReply::text(sent + ".\r\n");
    }

    // Leaves out the synchronisation characters, which travel through SendData too, so the counts
    // in the tests are of record exchanges alone.
    std::vector<LinkCall> recordCalls() const
    {
        std::vector<LinkCall> out;
        for (const LinkCall& c : link.callsOf("SendData"))
            if (c.data.size() > 1)
                out.push_back(c);
        return out;
    }

    // Swaps one character for a different digit and keeps the length, so the reply fails as a
    // wrong echo and not as a short one.
    static std::string Garble(std::string text, std::size_t pos)
    {
        text[pos] = text[pos] == '0' ? '1' : '0';
        return text;
    }

    // Three different values, so a read that mixes up the bytes shows.
    unsigned char status = 0x00, vector = 0xF8, security = 0x0A;
    std::deque<ScriptedReply> faults;
    int syncTries = 0;
    bool syncOk = true;
};

TEST_F(IspConfigExchange, ReadsStatusVectorAndSecurityInThatOrder)
{
    IspConfig config;
    EXPECT_EQ(ReadIspConfig(host, config), TransferDone);
    EXPECT_EQ(config.status, 0x00);
    EXPECT_EQ(config.vector, 0xF8);
    EXPECT_EQ(config.security, 0x0A);
    const auto calls = recordCalls();
    ASSERT_EQ(calls.size(), 3u);
    const char* records[] = {":020000050701F1", ":020000050702F0", ":020000050700F2"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        // The byte read's exchange: the whole reply, CR LF included.
        EXPECT_EQ(calls[i].dataText(), records[i]);
        EXPECT_EQ(calls[i].timeoutMs, 600);
        // 15 characters of echo, two digits, the dot, CR and LF make 20.
        EXPECT_EQ(calls[i].replyLen, 20);
        EXPECT_EQ(calls[i].terminator, '.');
    }
    EXPECT_EQ(syncTries, 0);
}

TEST_F(IspConfigExchange, ReadFailures)
{
    const std::string echo = IspConfigReadRecord(kIspConfigStatus);
    struct Case {
        const char* what;
        ScriptedReply reply; // to every try of the status byte's read
        int expected;
        int exchanges;
        int syncs;
    };
    // A true echo followed by a bad answer is final after one exchange. A wrong echo or a reply
    // cut short is tried three times, with a synchronisation after each failure, the last
    // included. The result still tells them apart: a wrong echo ends as refused, a short reply as
    // a communication error.
    const Case cases[] = {
        {"refused", ScriptedReply::text(echo + "X0.\r\n"), TransferRefused, 1, 0},
        {"no closing dot", ScriptedReply::text(echo + "00,\r\n"), TransferRefused, 1, 0},
        {"no hex digit", ScriptedReply::text(echo + "0?.\r\n"), TransferRefused, 1, 0},
        {"wrong echo", ScriptedReply::text(Garble(echo, 4) + "00.\r\n"), TransferRefused, 3, 3},
        {"silent", ScriptedReply::silent(), TransferCommError, 3, 3},
        {"no CR LF", ScriptedReply::text(echo + "00."), TransferCommError, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        syncTries = 0;
        // One copy for each of the three attempts; a fourth would get the loader's normal answer.
        // Assigning also drops copies left over from a case that stopped after one.
        faults = {c.reply, c.reply, c.reply};
        // 55h is none of the loader's values, so a byte written despite the failure would show.
        IspConfig config = Chip(0x55, 0x55, 0x55);
        EXPECT_EQ(ReadIspConfig(host, config), c.expected);
        EXPECT_EQ(int(recordCalls().size()), c.exchanges);
        EXPECT_EQ(syncTries, c.syncs);
        // The later bytes are not asked for.
        for (const LinkCall& call : recordCalls())
            EXPECT_EQ(call.dataText(), echo);
        EXPECT_EQ(config.status, 0x55);
    }
}

// Bytes read before the failure are stored and the later ones keep their old contents, so after a
// failure the structure is a mixture and only the result code tells whether it is whole.
TEST_F(IspConfigExchange, ReadStopsAtTheFirstFailedByte)
{
    faults = {ScriptedReply::text(IspConfigReadRecord(kIspConfigStatus) + "FF.\r\n"),
              ScriptedReply::text(IspConfigReadRecord(kIspConfigVector) + "R .\r\n")};
    IspConfig config = Chip(0x55, 0x55, 0x55);
    EXPECT_EQ(ReadIspConfig(host, config), TransferRefused);
    EXPECT_EQ(recordCalls().size(), 2u);
    EXPECT_EQ(config.status, 0xFF);
    EXPECT_EQ(config.vector, 0x55);
    EXPECT_EQ(config.security, 0x55);
}

TEST_F(IspConfigExchange, WriteOneRecord)
{
    for (const std::string& record : {E(), V(0xFC), B(3)}) {
        SCOPED_TRACE(record);
        link.clear();
        EXPECT_EQ(WriteIspConfigRecord(host, record), TransferDone);
        const auto calls = recordCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].dataText(), record);
        EXPECT_EQ(calls[0].timeoutMs, 1000);
        // Echo and one answer character: 16 for the 15-character erase record, 18 for the vector
        // record. Unlike a read, the exchange does not wait for CR LF.
        EXPECT_EQ(calls[0].replyLen, int(record.size()) + 1);
        // The buffer has to hold the longest record's reply, not just that of the short ones.
        EXPECT_GE(calls[0].replyCapacity, calls[0].replyLen);
    }
    EXPECT_EQ(syncTries, 0);
}

TEST_F(IspConfigExchange, WriteFailures)
{
    const std::string record = V(0xFC);
    struct Case {
        const char* what;
        ScriptedReply reply; // to every try
        bool syncOk;
        int expected;
        int exchanges;
        int syncs; // resynchronisations that succeeded
    };
    // A refusal is not repeated. When synchronisation fails there is no second attempt, and the
    // result is a communication error even if the reply was a wrong echo, which otherwise ends as
    // refused.
    const Case cases[] = {
        {"refused", ScriptedReply::text(record + "X"), true, TransferRefused, 1, 0},
        {"wrong echo", ScriptedReply::text(Garble(record, 9) + "."), true, TransferRefused, 3, 3},
        {"silent", ScriptedReply::silent(), true, TransferCommError, 3, 3},
        {"silent, resynchronisation fails", ScriptedReply::silent(), false, TransferCommError, 1, 0},
        {"wrong echo, resynchronisation fails", ScriptedReply::text(Garble(record, 9) + "."), false,
         TransferCommError, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.clear();
        syncTries = 0;
        syncOk = c.syncOk;
        faults = {c.reply, c.reply, c.reply};
        EXPECT_EQ(WriteIspConfigRecord(host, record), c.expected);
        EXPECT_EQ(int(recordCalls().size()), c.exchanges);
        EXPECT_EQ(syncTries, c.syncs);
    }
}

// Silence and a wrong echo draw on the same count of three attempts. With two faults queued, the
// third try gets the normal answer, and only the two failures cost a synchronisation.
TEST_F(IspConfigExchange, WriteSucceedsOnTheThirdAttempt)
{
    const std::string record = S(0x00);
    faults = {ScriptedReply::silent(), ScriptedReply::text(Garble(record, 3) + ".")};
    EXPECT_EQ(WriteIspConfigRecord(host, record), TransferDone);
    EXPECT_EQ(recordCalls().size(), 3u);
    EXPECT_EQ(syncTries, 2);
}

} // namespace
