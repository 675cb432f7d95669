// Decodes the ca-certificates bundle with CX509Certificate and with OpenSSL's d2i_X509
// in the same run and prints how many times faster the first is.
#include "pki/X509Certificate.h"

#include "CertificateBundle.h"

#include <openssl/x509.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

std::vector<pki::testing::BundleCertificate> g_bundle;

void DecodeWithCX509Certificate(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& certificate : g_bundle) {
            const pki::CX509Certificate decoded(certificate.der);
            benchmark::DoNotOptimize(decoded.IsCA());
        }
    }
}

void DecodeWithD2iX509(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& certificate : g_bundle) {
            const unsigned char* cursor = certificate.der.data();
            X509* decoded = d2i_X509(nullptr, &cursor, static_cast<long>(certificate.der.size()));
            benchmark::DoNotOptimize(decoded);
            X509_free(decoded);
        }
    }
}

BENCHMARK(DecodeWithCX509Certificate);
BENCHMARK(DecodeWithD2iX509);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    double Time(const std::string& name) const { return m_times.at(name); }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    g_bundle = pki::testing::CertificateBundle();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("%zu certificates; CX509Certificate is %.2f times as fast as d2i_X509\n", g_bundle.size(),
                reporter.Time("DecodeWithD2iX509") / reporter.Time("DecodeWithCX509Certificate"));
    benchmark::Shutdown();
}
