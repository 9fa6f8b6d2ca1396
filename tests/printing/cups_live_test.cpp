// The CUPS spooler against a running scheduler with a cups-pdf queue.
// Environment (set by scripts/suites/60-cups.sh): CUPS_SERVER, KORVALE_CUPS_QUEUE
// (the queue), KORVALE_CUPS_OUT (the folder cups-pdf writes into),
// KORVALE_CUPS_PDF_CONF (the queue's cups-pdf settings file).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <cups/cups.h>

#include "platform/cups/cups_spooler.hpp"
#include "support/scoped_locale.hpp"

using namespace korvale::platform::print;
namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Standard output of a command line built by the test itself (no outside input).
std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    if (!p) return out;
    std::array<char, 4096> buf;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
    return out;
}

std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// Runs a command line when the scope ends, however it ends: a test that
// changes the shared queue or its settings puts them back for the next one.
class OnExit {
public:
    explicit OnExit(std::function<void()> f) : f_(std::move(f)) {}
    ~OnExit() { f_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    std::function<void()> f_;
};

// A job as the scheduler holds it.
struct QueueJob {
    int id = 0;
    int state = 0;
    std::string message;  // job-printer-state-message
    std::string media;
};

// The queue's jobs of a which-jobs kind ("completed", "not-completed", "all").
std::vector<QueueJob> queue_jobs(const std::string& queue, const char* which) {
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOBS);
    const std::string uri = "ipp://localhost/printers/" + queue;
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
    static const char* const wanted[] = {"job-id", "job-state", "job-printer-state-message", "media"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    std::unique_ptr<ipp_t, decltype(&ippDelete)> answer(cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/"), ippDelete);
    std::vector<QueueJob> jobs;
    QueueJob job;
    for (ipp_attribute_t* a = ippFirstAttribute(answer.get());; a = ippNextAttribute(answer.get())) {
        if (!a || !ippGetName(a)) {  // end of one job's group
            if (job.id) jobs.push_back(job);
            job = {};
            if (!a) break;
            continue;
        }
        const std::string name = ippGetName(a);
        const char* text = ippGetString(a, 0, nullptr);
        if (name == "job-id") job.id = ippGetInteger(a, 0);
        if (name == "job-state") job.state = ippGetInteger(a, 0);
        if (name == "job-printer-state-message" && text) job.message = text;
        if (name == "media" && text) job.media = text;
    }
    return jobs;
}

// The "media" of the newest job of the queue, as the scheduler holds it.
std::string newest_job_media(const std::string& queue) {
    QueueJob newest;
    for (const auto& j : queue_jobs(queue, "all"))
        if (j.id > newest.id) newest = j;
    return newest.media;
}

// Waits until the queue has no job left to print; false after two minutes.
bool queue_done(const std::string& queue) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!queue_jobs(queue, "not-completed").empty()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class CupsLive : public ::testing::Test {
protected:
    void SetUp() override {
        queue = env("KORVALE_CUPS_QUEUE");
        out_dir = env("KORVALE_CUPS_OUT");
        if (queue.empty() || out_dir.empty()) GTEST_SKIP() << "needs a scheduler with a cups-pdf queue";
        spooler = make_cups_spooler();
    }

    std::set<fs::path> outputs() const {
        std::set<fs::path> files;
        for (const auto& e : fs::directory_iterator(out_dir))
            if (e.path().extension() == ".pdf") files.insert(e.path());
        return files;
    }

    // Draws a 4 x 3 colour pattern over the whole printable area.
    static void draw_pattern(DeviceContext& dc) {
        const int w = 4, h = 3;
        std::vector<uint8_t> bits(dib_stride(w) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = bits.data() + y * dib_stride(w) + x * 3;
                p[0] = static_cast<uint8_t>(60 * x);
                p[1] = static_cast<uint8_t>(100 * y);
                p[2] = 200;
            }
        ASSERT_TRUE(dc.stretch_dib({0, 0, dc.caps(Cap::HorzRes), dc.caps(Cap::VertRes)}, {0, 0, w, h}, bits.data(),
                                   {w, -h, 1, 24, 0, 0}));
    }

    static Status print_one_page(DeviceContext& dc, std::optional<std::string> output = std::nullopt) {
        dc.set_stretch_mode(StretchMode::Halftone);
        if (auto s = dc.start_doc({"Korvale Photo Print", std::move(output)}); !s) return s;
        if (auto s = dc.start_page(); !s) return s;
        draw_pattern(dc);
        if (auto s = dc.end_page(); !s) return s;
        return dc.end_doc();
    }

    std::string queue;
    std::string out_dir;
    std::shared_ptr<Spooler> spooler;
};

}  // namespace

TEST_F(CupsLive, ListsTheQueueWithItsDetails) {
    auto list = spooler->enumerate();
    ASSERT_TRUE(list) << list.error().detail;
    const PrinterEntry* entry = nullptr;
    for (const auto& e : *list)
        if (e.name == queue) entry = &e;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->status, 0u);
    EXPECT_EQ(entry->port_name, "cups-pdf:/" + queue);
    EXPECT_NE(entry->driver_name.find("CUPS-PDF"), std::string::npos);
    EXPECT_EQ(entry->comment, "Korvale test queue");
    EXPECT_EQ(entry->location, "Test bench");
    EXPECT_EQ(spooler->default_printer(), queue);
}

TEST_F(CupsLive, SettingsFormsAndGeometryComeFromTheQueue) {
    auto printer = spooler->open_printer(queue);
    ASSERT_TRUE(printer) << printer.error().detail;
    auto forms = (*printer)->paper_forms(nullptr);
    ASSERT_TRUE(forms);
    const PaperForm* a4 = nullptr;
    std::set<uint16_t> ids;
    for (const auto& f : *forms) {
        ids.insert(f.id);
        EXPECT_NE(f.id, kPaperUser);
        if (f.name == "iso_a4_210x297mm") a4 = &f;
    }
    EXPECT_EQ(ids.size(), forms->size());
    ASSERT_NE(a4, nullptr);
    EXPECT_NEAR(a4->width, 2100, 2);
    EXPECT_NEAR(a4->height, 2970, 2);
    auto defaults = (*printer)->default_settings();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->paper_size, a4->id);

    auto dc = spooler->create_dc(queue, nullptr);
    ASSERT_TRUE(dc) << dc.error().detail;
    const int dpi = (*dc)->caps(Cap::LogPixelsX);
    EXPECT_GT(dpi, 0);
    EXPECT_EQ((*dc)->caps(Cap::LogPixelsY), dpi);
    EXPECT_NEAR((*dc)->caps(Cap::PhysicalWidth), 210 / 25.4 * dpi, 2);
    EXPECT_NEAR((*dc)->caps(Cap::PhysicalHeight), 297 / 25.4 * dpi, 2);

    DevMode landscape = *defaults;
    landscape.orientation = kOrientLandscape;
    auto turned = spooler->create_dc(queue, &landscape);
    ASSERT_TRUE(turned);
    EXPECT_EQ((*turned)->caps(Cap::PhysicalWidth), (*dc)->caps(Cap::PhysicalHeight));
}

TEST_F(CupsLive, UnknownNamesAndBadNamesAreRefusedPlainly) {
    for (const std::string& name : std::vector<std::string>{"no-such-queue", queue + "/instance", "a b", ""}) {
        auto dc = spooler->create_dc(name, nullptr);
        ASSERT_FALSE(dc) << name;
        EXPECT_EQ(dc.error().code, code::kInvalidPrinterName) << name;
        EXPECT_NE(dc.error().detail.find("no printer named"), std::string::npos) << dc.error().detail;
    }
}

TEST_F(CupsLive, ACustomPaperTheQueueCannotTakeGoesOnItsDefaultPaper) {
    // A second queue on the same driver, without its custom page sizes.
    const fs::path ppd = fs::path(out_dir).parent_path() / "fixed-sizes.ppd";
    {
        std::ifstream in("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");
        std::ofstream out(ppd);
        bool in_code = false;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("*CustomPageSize")) in_code = true;
            const bool custom = in_code || line.starts_with("*ParamCustomPageSize") ||
                                line.starts_with("*VariablePaperSize") || line.starts_with("*MaxMedia") ||
                                line.find("*CustomPageSize") != std::string::npos;
            if (in_code && line.starts_with("*End")) in_code = false;
            if (!custom) out << line << "\n";
        }
    }
    const std::string fixed = queue + "-fixed";
    run("lpadmin -p " + sh_quote(fixed) + " -E -v " + sh_quote("cups-pdf:/" + fixed) + " -P " +
        sh_quote(ppd.string()) + " 2>&1");
    const DevMode custom{0xF, kOrientPortrait, kPaperUser, 1500, 1000, {}};  // 100 x 150 mm
    for (const auto& [name, width_mm, height_mm] :
         {std::tuple{queue, 100.0, 150.0}, std::tuple{fixed, 210.0, 297.0}}) {
        auto printer = spooler->open_printer(name);
        ASSERT_TRUE(printer) << name << ": " << printer.error().detail;
        const DevMode merged = std::move((*printer)->merge_settings(custom)).value();
        EXPECT_EQ(merged.paper_size == kPaperUser, name == queue) << name;
        auto dc = spooler->create_dc(name, &custom);
        ASSERT_TRUE(dc) << name << ": " << dc.error().detail;
        const int dpi = (*dc)->caps(Cap::LogPixelsX);
        EXPECT_NEAR((*dc)->caps(Cap::PhysicalWidth), width_mm / 25.4 * dpi, 2) << name;
        EXPECT_NEAR((*dc)->caps(Cap::PhysicalHeight), height_mm / 25.4 * dpi, 2) << name;
    }
    run("lpadmin -x " + sh_quote(fixed) + " 2>&1");
}

TEST_F(CupsLive, APagePrintsThroughTheQueueOnTheChosenPaper) {
    auto printer = std::move(spooler->open_printer(queue)).value();
    auto forms = std::move(printer->paper_forms(nullptr)).value();
    DevMode dm = std::move(printer->default_settings()).value();
    for (const auto& f : forms)
        if (f.name == "na_letter_8.5x11in") dm.paper_size = static_cast<int16_t>(f.id);
    dm.fields |= kDmPaperSize;
    auto dc = std::move(spooler->create_dc(queue, &dm)).value();
    const auto before = outputs();
    ASSERT_TRUE(print_one_page(*dc));
    // end_doc answers when the scheduler has the document; cups-pdf has
    // written its file when the job has completed.
    ASSERT_TRUE(queue_done(queue));
    auto after = outputs();
    std::vector<fs::path> made;
    for (const auto& f : after)
        if (!before.count(f)) made.push_back(f);
    ASSERT_EQ(made.size(), 1u);
    const std::string info = run("pdfinfo " + sh_quote(made[0].string()));
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +1\n"))) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +612 x 792 pts"))) << info;
}

TEST_F(CupsLive, AnOutputFileGetsThePdfWithTheJpegPage) {
    DevMode dm;
    dm.fields = kDmOrientation | kDmPaperSize | kDmPaperLength | kDmPaperWidth;
    dm.orientation = kOrientLandscape;
    dm.paper_size = kPaperUser;
    dm.paper_width = 1000;
    dm.paper_length = 1500;
    auto dc = std::move(spooler->create_dc(queue, &dm)).value();
    const int w = dc->caps(Cap::HorzRes), h = dc->caps(Cap::VertRes);
    EXPECT_GT(w, h);
    const std::string file = out_dir + "/direct.pdf";
    const auto before = outputs();
    ASSERT_TRUE(print_one_page(*dc, file));
    EXPECT_EQ(outputs().size(), before.size() + (before.count(file) ? 0 : 1));  // nothing went to the queue
    const std::string info = run("pdfinfo " + sh_quote(file));
    // The sheet as fed: 100 x 150 mm = 283.46 x 425.2 pt, the page turned onto it.
    EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +283.465 x 425.197 pts"))) << info;
    // pdfimages -list: a header of two lines, then "page num type width height color comp bpc enc ...".
    std::istringstream images(run("pdfimages -list " + sh_quote(file)));
    std::string line;
    std::getline(images, line);
    std::getline(images, line);
    std::vector<std::string> columns;
    for (std::string c; images >> c && columns.size() < 9;) columns.push_back(c);
    ASSERT_EQ(columns.size(), 9u);
    EXPECT_EQ(columns[3], std::to_string(w));
    EXPECT_EQ(columns[4], std::to_string(h));
    EXPECT_EQ(columns[5], "rgb");
    EXPECT_EQ(columns[8], "jpeg");
    fs::remove(file);
}

TEST_F(CupsLive, UnderADecimalCommaLocaleACustomPaperReachesTheSchedulerByItsName) {
    korvale::testing::ScopedLocale de(korvale::testing::kDecimalCommaLocale);
    ASSERT_TRUE(de.ok()) << korvale::testing::kDecimalCommaLocale << " is not installed";
    DevMode dm;
    dm.fields = kDmOrientation | kDmPaperSize | kDmPaperLength | kDmPaperWidth;
    dm.orientation = kOrientPortrait;
    dm.paper_size = kPaperUser;
    dm.paper_width = 1000;
    dm.paper_length = 1500;
    auto dc = std::move(spooler->create_dc(queue, &dm)).value();
    const auto before = outputs();
    ASSERT_TRUE(print_one_page(*dc));
    EXPECT_EQ(newest_job_media(queue), "custom_100x150mm_100x150mm");
    ASSERT_TRUE(queue_done(queue));
    std::vector<fs::path> made;
    for (const auto& f : outputs())
        if (!before.count(f)) made.push_back(f);
    ASSERT_EQ(made.size(), 1u);
    const std::string info = run("pdfinfo " + sh_quote(made[0].string()) + " 2>&1");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +1\n"))) << info;
    // cups-pdf writes whole points: 100 x 150 mm = 283.46 x 425.2 pt.
    EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +283(\\.[0-9]+)? x 425(\\.[0-9]+)? pts"))) << info;
}

TEST_F(CupsLive, QueueStatesDecideWhatEndDocAnswers) {
    // A rejecting queue refuses the job.
    {
        ASSERT_EQ(std::system(("cupsreject " + sh_quote(queue)).c_str()), 0);
        OnExit accept([&] { (void)std::system(("cupsaccept " + sh_quote(queue)).c_str()); });
        auto dc = spooler->create_dc(queue, nullptr);
        ASSERT_TRUE(dc) << dc.error().detail;
        auto refused = print_one_page(**dc);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, code::kInvalidPrinterState) << refused.error().detail;
    }

    // A paused queue keeps the job until it is resumed.
    ASSERT_EQ(std::system(("cupsdisable " + sh_quote(queue)).c_str()), 0);
    OnExit enable([&] { (void)std::system(("cancel -a " + sh_quote(queue) + "; cupsenable " + sh_quote(queue)).c_str()); });
    auto paused = spooler->create_dc(queue, nullptr);
    ASSERT_TRUE(paused) << paused.error().detail;
    auto kept = print_one_page(**paused);
    const std::string waiting = run("lpstat -o " + sh_quote(queue));
    EXPECT_TRUE(kept) << kept.error().detail;
    EXPECT_NE(waiting.find(queue + "-"), std::string::npos) << waiting;
}

TEST_F(CupsLive, AJobThePrinterFailsAfterTakingItIsTheQueuesToShow) {
    const std::string conf = env("KORVALE_CUPS_PDF_CONF");
    if (conf.empty()) GTEST_SKIP() << "needs the queue's cups-pdf settings file";
    std::string settings;
    {
        std::ifstream in(conf);
        settings.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(settings.empty());
    // A printer that works on each job for 2 s (the test back end), then
    // fails it as cups-pdf does, which cancels a job whose output folder cannot
    // be made. end_doc has answered long before.
    const std::string slow = queue + "-failing";
    const std::string made = run("lpadmin -p " + sh_quote(slow) + " -E -v " + sh_quote("korvale-slow:/2/" + queue) +
                                 " -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd 2>&1 && echo made");
    ASSERT_NE(made.find("made\n"), std::string::npos) << "the scheduler needs the korvale-slow back end: " << made;
    OnExit remove([&] { (void)std::system(("lpadmin -x " + sh_quote(slow)).c_str()); });
    std::vector<QueueJob> ended;
    {
        std::ofstream(conf) << "Out /dev/null/unwritable\nAnonDirName /dev/null/unwritable\n";
        OnExit restore([&] { std::ofstream(conf) << settings; });
        auto dc = spooler->create_dc(slow, nullptr);
        ASSERT_TRUE(dc) << dc.error().detail;
        const Status answered = print_one_page(**dc);
        EXPECT_TRUE(answered) << answered.error().detail;
        EXPECT_EQ(queue_jobs(slow, "not-completed").size(), 1u);
        ASSERT_TRUE(queue_done(slow));
        ended = queue_jobs(slow, "completed");
    }
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].state, IPP_JSTATE_CANCELED) << ended[0].message;
    // The queue still works afterwards.
    auto again = spooler->create_dc(queue, nullptr);
    ASSERT_TRUE(again) << again.error().detail;
    EXPECT_TRUE(print_one_page(**again));
    EXPECT_TRUE(queue_done(queue));
}
