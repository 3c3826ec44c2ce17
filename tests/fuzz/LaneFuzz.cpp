// SPDX-License-Identifier: GPL-3.0-or-later
// Hashing in lanes: the input is cut into messages, each fed in pieces of its own size and held
// back from some rounds, more messages than lanes so that lanes are refilled while others go on;
// through the lanes of every instruction set this CPU has, each message gives the library's digest.
// A piece shorter than a block comes from a copy that is gone after Feed, so keeping it would be a
// finding of AddressSanitizer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "digest/Digest.h"
#include "digest/LaneDigester.h"

using namespace morvell;

namespace {

struct Message {
    std::string bytes;
    std::size_t piece;  // bytes per Feed; 0: all at once
    int holdBack;       // rounds of Run to wait before each Feed
};

// The lanes' digests of the messages, in their order.
std::vector<std::string> HashInLanes(LaneDigester& digester, const std::vector<Message>& messages) {
    struct Busy {
        std::size_t message = 0;
        std::size_t fed = 0;
        int waited = 0;
        bool on = false;
    };
    std::vector<Busy> lanes(static_cast<std::size_t>(digester.Lanes()));
    std::vector<std::string> texts(messages.size());
    std::size_t next = 0, done = 0;
    for (int round = 0; done < messages.size(); ++round) {
        FUZZ_CHECK(round < 1'000'000);
        for (int l = 0; l < digester.Lanes(); ++l) {
            Busy& busy = lanes[static_cast<std::size_t>(l)];
            if (digester.State(l) == LaneDigester::LaneState::kFinished) {
                FUZZ_CHECK(busy.on);
                texts[busy.message] = digester.TakeText(l);
                busy.on = false;
                ++done;
            }
            if (!busy.on && next < messages.size()) {
                busy = {next++, 0, 0, true};
                digester.Start(l);
            }
            if (!busy.on || digester.State(l) != LaneDigester::LaneState::kWantsInput) continue;
            const Message& message = messages[busy.message];
            if (busy.waited++ < message.holdBack) continue;
            busy.waited = 0;
            const std::size_t left = message.bytes.size() - busy.fed;
            const std::size_t size = message.piece == 0 ? left : std::min(message.piece, left);
            const bool last = busy.fed + size == message.bytes.size();
            const auto* bytes = reinterpret_cast<const unsigned char*>(message.bytes.data());
            if (size < 64) {
                const auto copy = std::make_unique<unsigned char[]>(size + 1);
                std::copy(bytes + busy.fed, bytes + busy.fed + size, copy.get());
                digester.Feed(l, copy.get(), size, last);
            } else {
                digester.Feed(l, bytes + busy.fed, size, last);
            }
            FUZZ_CHECK(digester.State(l) == LaneDigester::LaneState::kHasInput);
            busy.fed += size;
        }
        digester.Run();
    }
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const LaneInstructions best = DetectedLaneInstructions();
    std::vector<DigestAlgorithm> algorithms;
    for (DigestAlgorithm algorithm : kAllAlgorithms)
        if (HasLanes(algorithm, best)) algorithms.push_back(algorithm);
    if (algorithms.empty()) return 0;
    const DigestAlgorithm algorithm =
        algorithms[input.ConsumeIntegralInRange<std::size_t>(0, algorithms.size() - 1)];
    std::vector<Message> messages(input.ConsumeIntegralInRange<std::size_t>(1, 40));
    for (Message& message : messages) {
        message.piece = input.ConsumeIntegralInRange<std::size_t>(0, 200);
        message.holdBack = input.ConsumeIntegralInRange(0, 3);
        message.bytes =
            input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 1000));
    }

    for (LaneInstructions set : {LaneInstructions::kAvx512, LaneInstructions::kAvx2}) {
        if (set > best || !HasLanes(algorithm, set)) continue;
        LaneDigester digester(algorithm, set);
        const std::vector<std::string> texts = HashInLanes(digester, messages);
        for (std::size_t i = 0; i < messages.size(); ++i)
            FUZZ_CHECK(texts[i] == DigestBytes(messages[i].bytes, algorithm));
    }
    return 0;
}
