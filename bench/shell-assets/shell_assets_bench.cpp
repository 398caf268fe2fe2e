// The cost of serving the packaged script: one get_asset (perfect-hash lookup, key comparison,
// Brotli decompression into a new buffer of the recorded size) beside a plain one-shot Brotli
// decompression of the same stored bytes into a buffer of the known size, and the lookup alone.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orvex/shell/assets.hpp"

#ifdef ORVEX_BENCH_INTERFACE
#include "orvex/packaged/orvex_interface_assets.hpp"
#endif
#include "orvex/packaged/shell_test_page.hpp"

namespace {

// One script of one package, with what its three benchmarks need, gathered before any timing
// starts. plain_size comes from a real get_asset call, so it serves as the expected length in
// plain_brotli and as the basis of both throughput figures.
struct Package {
    std::string name;
    orvex::shell::PackagedAssets assets;
    std::string script_key;
    orvex::shell::StoredBytes stored;
    std::size_t plain_size = 0;
};

// Takes from a package the first key ending in ".js" whose content get_asset can deliver. A
// package without such a key adds no entry, so main registers no benchmarks for it.
std::vector<Package> packages() {
    std::vector<Package> found;
    auto add = [&](std::string name, orvex::shell::PackagedAssets assets) {
        for (const auto& [key, stored] : assets.list_assets()) {
            if (!key.ends_with(".js")) continue;
            const auto plain = assets.get_asset(key);
            if (!plain) continue;
            found.push_back({name, assets, std::string(key), stored, plain->size()});
            return;
        }
    };
#ifdef ORVEX_BENCH_INTERFACE
    add("interface", orvex::packaged::interface_assets());
#endif
    add("test-page", orvex::packaged::shell_test_page());
    return found;
}

void get_asset(benchmark::State& state, const Package& package) {
    for (auto _ : state) {
        // The buffer is also freed inside the timed loop, because plain is destroyed at the end of
        // the iteration. DoNotOptimize keeps the optimizer from dropping a result that nothing
        // else reads.
        auto plain = package.assets.get_asset(package.script_key);
        benchmark::DoNotOptimize(plain);
    }
    // Plain bytes are counted, not stored ones, so this throughput compares directly with that of
    // plain_brotli.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.plain_size));
}

void plain_brotli(benchmark::State& state, const Package& package) {
    for (auto _ : state) {
        // Allocated inside the loop on purpose: get_asset makes a new buffer too, so both timings
        // include that cost.
        std::vector<std::uint8_t> plain(package.plain_size);
        // The decoder reads size as the buffer's capacity and overwrites it with the number of
        // bytes written, so it has to be set again for the next iteration.
        std::size_t size = plain.size();
        const auto result = BrotliDecoderDecompress(package.stored.size(), package.stored.data(),
                                                    &size, plain.data());
        if (result != BROTLI_DECODER_RESULT_SUCCESS || size != package.plain_size)
            state.SkipWithError("the stream did not decompress");
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.plain_size));
}

void lookup_only(benchmark::State& state, const Package& package) {
    for (auto _ : state) {
        const auto* entry = package.assets.assets.find(package.script_key);
        benchmark::DoNotOptimize(entry);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The benchmarks hold references to these elements through std::cref, so the vector must be
    // complete before the first registration and must not change afterwards.
    static const std::vector<Package> all = packages();
    for (const auto& package : all) {
        std::printf("%s: %s, %zu bytes stored, %zu bytes plain\n", package.name.c_str(),
                    package.script_key.c_str(), package.stored.size(), package.plain_size);
        benchmark::RegisterBenchmark(("get_asset/" + package.name).c_str(), get_asset,
                                     std::cref(package))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("plain_brotli/" + package.name).c_str(), plain_brotli,
                                     std::cref(package))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("lookup_only/" + package.name).c_str(), lookup_only,
                                     std::cref(package))
            ->Unit(benchmark::kNanosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
