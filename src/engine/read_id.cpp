/*
 * Runs the Read ID command as one guarded sequence: link and model checks, an optional contact
 * check, adapter identification, algorithm download, the begin block, the transaction, then a
 * single ID request. Each failure returns with ok false and its reason either logged through rep
 * or placed in messageBox. After a transaction has begun, finish always ends it and asks for the
 * pin algorithm.
 */
#include "engine/read_id.h"

#include <array>

#include "catalog/chip_traits.h"
#include "engine/check_texts.h"
#include "engine/chip_id.h"
#include "engine/texts.h"
#include "link/algo_download.h"
#include "link/packets.h"
#include "link/transaction.h"

namespace brenvo::engine {

using link::Colour;

ReadIdResult readChipId(const OperationSetup& s, link::Reporter& rep) {
    ReadIdResult out;
    const int lang = rep.language;
    link::Link* link = s.programmer.link.get();
    if (!link || !link->transport().connected()) {
        out.messageBox = txt::Unavailable.pick(lang);
        return out;
    }
    // The programmer's mask may hold only bits of the chip's models shifted into the top byte. For
    // example, M=3 allows D=0x01000000, but D=0x04000000 is refused; M=0 skips the test.
    const uint32_t M = s.chip.models, D = s.programmer.info.catalogueMask;
    if (M != 0 && (D & (M << 24)) != D) {
        rep.log(s.programmer.modelName + " " + txt::DontSupport.pick(lang), Colour::Red);
        return out;
    }
    const auto t = catalog::traitsOf(s.chip);
    if (t.emmcSd) {
        rep.log(txt::EmmcNoReadId.pick(lang));
        return out;
    }
    // Skipped for in-circuit runs and when pin detection is off. A nonzero result has already
    // ended the transaction.
    if (!s.icsp && s.options.pinDetect) {
        PinCheckState state;
        if (checkPins(*link, rep, s.chip, 0, state) != 0) {
            rep.log(txt::PinError.pick(lang), Colour::Red);
            rep.beep();
            out.pinsFailed = true;
            out.pins = state.report;
            return out;
        }
    }
    const int adapter = identifyAdapter(*link, rep, s.chip);
    if (adapter == kAdapterUnusable) {
        // The run is refused either way; an end that fails too changes nothing.
        (void)link->endTransaction();
        rep.log(txt::AdapterWrong.pick(lang), Colour::Red);
        return out;
    }
    // Nothing has begun yet, so there is no transaction to end here.
    if (!s.algorithm || !link::downloadAlgorithm(*link, s.algorithm->image, rep)) {
        rep.log(txt::DownloadAlgoError.pick(lang), Colour::Red);
        return out;
    }
    // True when the programmer let go of the chip and took its pin algorithm back.
    auto finish = [&] {
        // The end comes first, and the pin algorithm is requested even if the end failed.
        const bool ended = link->endTransaction();
        return bool(link::requestPinAlgorithm(*link, rep)) && ended;
    };
    auto built = link::buildBeginBlock(s.chip, s.run);
    if (!built.ok()) {
        out.messageBox = built.error;
        (void)link::requestPinAlgorithm(*link, rep);
        return out;
    }
    link::BeginRequest begin;
    begin.block = built.block;
    if (!link::beginTransaction(*link, begin, rep)) {
        out.messageBox = txt::Unavailable.pick(lang);
        (void)finish();
        return out;
    }
    std::array<uint8_t, link::chipid::kRequestSize> req{link::cmd::ReadId};
    const size_t n = s.chip.idBytes().size();
    // The ID length goes low byte first in bytes 1 and 2.
    req[1] = uint8_t(n);
    req[2] = uint8_t(n >> 8);
    std::array<uint8_t, link::chipid::kReplySize> reply{};
    const int got = link->sendCommand(req) ? link->readReply(reply) : -1;
    // finish runs before got is judged, so the chip is released even after a failed read.
    if (!finish() || got < int(link::chipid::Bytes)) {
        out.messageBox = txt::Unavailable.pick(lang);
        return out;
    }
    out.ok = true;
    out.idLine = readIdLine(reply, s.chip, lang);
    // idLine may be empty, in which case nothing is logged.
    if (out.idLine) rep.log(*out.idLine);
    return out;
}

}  // namespace brenvo::engine
