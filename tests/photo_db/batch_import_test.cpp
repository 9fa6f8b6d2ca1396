// Batch import: order, warnings, hints, the shared upload time, per-photo failures
// in the write phase, and a failed or vanished transaction storing nothing.
#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "photo_db/batch_import.hpp"

using namespace korvale;
using namespace korvale::photo_db;
using korvale::testing::LibraryTest;
using korvale::testing::test_jpeg;
using photo_db::test::ByteVec;
using photo_db::test::fixture;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

// Imports through the fixture's database with default options, which carry no before_commit hook,
// unless a test passes its own.
class BatchImport : public LibraryTest {
protected:
    AppResult<std::vector<Photo>> run(const std::vector<std::string>& paths, const BatchImportOptions& o = {}) {
        return import_photos_batch(db(), paths, o);
    }
    int64_t row_count() {
        auto c = raw();
        return scalar(c, "SELECT COUNT(*) FROM photos");
    }
};

}  // namespace

TEST_F(BatchImport, KeepsInputOrderSkipsFailuresWithOneWarningEachAndSharesOneUploadTime) {
    // Stored as 400x300 with orientation 6, so the upright photo is 300 wide and 400 high.
    const ByteVec jpeg = test_jpeg(400, 300, 6);
    const std::string a = source("a.jpg", jpeg);
    const std::string missing = (src() / "missing.jpg").string();
    const std::string b = source("b.png", fixture("rgb8.png"));
    // The explicit length is needed because the data begins with zero bytes: 4 bytes and the 8 of
    // "ftypheic" make 12. The literal is split so that the "f" is not read as another digit of the
    // hex escape.
    const std::string heic = source("photo.heic", photo_db::test::bytes(std::string_view("\0\0\0\x18" "ftypheic", 12)));

    CaptureStderr();
    // Failed paths leave no gap in the result: b is third in the input but lands at index 1. The
    // repeated a is imported again under a new id.
    auto r = run({a, missing, b, heic, a});
    const std::string warnings = GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].original_name, "a.jpg");
    EXPECT_EQ((*r)[1].original_name, "b.png");
    EXPECT_EQ((*r)[2].original_name, "a.jpg");
    EXPECT_NE((*r)[0].id, (*r)[2].id);
    // rfind with position 0 tests for a prefix. The reason after the last colon comes from the
    // decoder and is left open.
    EXPECT_EQ(warnings.rfind("Warning: Failed to process photo: Failed to read file " + missing +
                                 ": No such file or directory (os error 2)\n"
                                 "Warning: Failed to process photo: Failed to decode image " + heic + ": ",
                             0),
              0u)
        << warnings;
    // Two line ends for two failed paths, so the three imported photos caused no warning.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2);

    // Upright size, the hint as the format, stored bytes unchanged, one time for all.
    EXPECT_EQ((*r)[0].width, 300);
    EXPECT_EQ((*r)[0].height, 400);
    EXPECT_EQ((*r)[0].format, "jpg");
    EXPECT_EQ((*r)[1].format, "png");
    EXPECT_EQ((*r)[0].file_path, (photos_dir() / ((*r)[0].id + ".jpg")).string());
    EXPECT_EQ(read((*r)[0].file_path), jpeg);
    EXPECT_EQ((*r)[1].file_path, (photos_dir() / ((*r)[1].id + ".png")).string());
    auto thumb = photo_db::test::decode_jpeg(read((*r)[0].thumbnail_path));
    // The upright 300x400 is scaled to a long edge of 128, and 300 * 128 / 400 gives 96.
    EXPECT_EQ(std::make_pair(thumb.width, thumb.height), std::make_pair(96, 128));
    auto c = raw();
    EXPECT_EQ(rows(c, "SELECT COUNT(DISTINCT upload_time), COUNT(*) FROM photos"), std::vector<std::string>{"1|3"});
    // Three photos with a stored file and a thumbnail each make six files, including separate
    // copies for the repeated path.
    EXPECT_EQ(photo_files().size(), 6u);
}

TEST_F(BatchImport, HintComesFromTheNameOrTheContent) {
    const ByteVec png = fixture("rgb8.png");
    // The format keeps the lower-cased hint while the stored name uses a short extension:
    // "IMG.JPEG" gives format "jpeg" but a ".jpg" file, and "pic.TIFF" gives "tiff" but ".tif".
    struct Case {
        const char* name;
        ByteVec bytes;
        const char* stored_ext;
        const char* format;
    } cases[] = {
        {"IMG.JPEG", test_jpeg(40, 30), "jpg", "jpeg"},
        {"scan", png, "jpg", "jpg"},           // no extension: "jpg" without looking
        {"photo.heic", test_jpeg(40, 30), "jpg", "jpg"},  // unknown extension: the content
        {"shot.", png, "png", "png"},           // empty extension: the content
        {"pic.TIFF", fixture("rgb.tif"), "tif", "tiff"},
    };
    std::vector<std::string> paths;
    for (auto& c : cases) paths.push_back(source(c.name, c.bytes));
    auto r = run(paths);
    ASSERT_TRUE(r) << r.error().display();
    // The loop pairs results with cases by index, so a skipped photo must stop the test here.
    ASSERT_EQ(r->size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Photo& p = (*r)[i];
        EXPECT_EQ(p.original_name, cases[i].name);
        EXPECT_EQ(p.format, cases[i].format);
        EXPECT_EQ(p.file_path, (photos_dir() / (p.id + "." + cases[i].stored_ext)).string());
        // The bytes are not converted to fit the name: the "scan" case stores PNG data in a ".jpg"
        // file.
        EXPECT_EQ(read(p.file_path), cases[i].bytes);
    }
}

TEST_F(BatchImport, NothingToStoreOpensNoTransaction) {
    // An empty list of paths is a success with an empty result, not an error.
    EXPECT_TRUE(run({})->empty());
    CaptureStderr();
    // One path cannot be read and the other cannot be decoded. Losing every photo this way still
    // counts as success.
    auto r = run({(src() / "gone.jpg").string(), source("text.jpg", photo_db::test::bytes("hello"))});
    GetCapturedStderr();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(row_count(), 0);
    EXPECT_TRUE(photo_files().empty());
}

TEST_F(BatchImport, ARefusedInsertSkipsThatPhotoAndRemovesItsFiles) {
    auto c = raw();
    // RAISE(ABORT) undoes the one INSERT and leaves the transaction open, so the rows for a.jpg
    // and c.jpg can still be committed.
    exec(c, "CREATE TRIGGER refuse BEFORE INSERT ON photos WHEN NEW.original_name = 'b.jpg' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const ByteVec jpeg = test_jpeg(40, 30);
    CaptureStderr();
    auto r = run({source("a.jpg", jpeg), source("b.jpg", jpeg), source("c.jpg", jpeg)});
    EXPECT_EQ(GetCapturedStderr(), "Warning: Failed to insert photo record: refused\n");
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].original_name, "a.jpg");
    EXPECT_EQ((*r)[1].original_name, "c.jpg");
    EXPECT_EQ(row_count(), 2);
    // Two files for each of the two stored photos; the pair written for b.jpg is gone.
    EXPECT_EQ(photo_files().size(), 4u);
}

TEST_F(BatchImport, FailureStoresNothing) {
    // A COMMIT that fails (a deferred constraint), a transaction ended before COMMIT,
    // and one that SQLite rolls back itself in the middle of the rows.
    struct Case {
        const char* name;
        const char* trigger;
        // Runs on the import's own connection after the rows and before COMMIT, which lets a case
        // spoil the transaction at its last step. It may be null.
        std::function<void(sqlite::Connection&)> before_commit;
        const char* error;
    } cases[] = {
        {"deferred constraint at COMMIT", nullptr,
         [](sqlite::Connection& conn) {
             ASSERT_TRUE(conn.execute("CREATE TEMP TABLE parent (id INTEGER PRIMARY KEY)"));
             ASSERT_TRUE(conn.execute("CREATE TEMP TABLE child (p REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)"));
             // There is no parent row 1, but the deferred constraint accepts the insert and
             // reports the violation at COMMIT.
             ASSERT_TRUE(conn.execute("INSERT INTO child VALUES (1)"));
         },
         "Database error: FOREIGN KEY constraint failed"},
        {"transaction ended before COMMIT", nullptr,
         [](sqlite::Connection& conn) { ASSERT_TRUE(conn.execute("ROLLBACK")); },
         "Database error: cannot commit - no transaction is active"},
        {"rolled back by SQLite during the rows",
         "CREATE TRIGGER gone BEFORE INSERT ON photos WHEN NEW.original_name = 'b.jpg' "
         "BEGIN SELECT RAISE(ROLLBACK, 'rolled back'); END",
         nullptr, "Database error: rolled back"},
    };
    const ByteVec jpeg = test_jpeg(40, 30);
    const std::vector<std::string> paths = {source("a.jpg", jpeg), source("b.jpg", jpeg), source("c.jpg", jpeg)};
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = raw();
        // A trigger is stored in the database and would outlive its case, so each round starts by
        // removing it.
        exec(c, "DROP TRIGGER IF EXISTS gone");
        // RAISE(ROLLBACK) ends the whole transaction, unlike ABORT above. The row for a.jpg is
        // lost too, so the batch must fail instead of skipping b.jpg.
        if (k.trigger) exec(c, k.trigger);
        auto r = run(paths, {k.before_commit});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), k.error);
        EXPECT_EQ(row_count(), 0);
        // The files of all three photos must go, not just those of the photo that failed.
        EXPECT_TRUE(photo_files().empty());
        // SQLite keeps a transaction open when a deferred constraint makes COMMIT fail, so the
        // import has to roll it back itself.
        EXPECT_FALSE(db().conn().in_transaction());
    }
    // The connection is usable afterwards.
    auto c = raw();
    // The last case left its trigger behind, and it would refuse b.jpg again.
    exec(c, "DROP TRIGGER gone");
    auto r = run(paths);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->size(), 3u);
}
