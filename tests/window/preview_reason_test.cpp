// A file the helper cannot copy for its preview: the pane says why under
// "No preview...", in the user's language, not in the helper's English.
#include <unistd.h>

#include "wizard_driver.h"

namespace {

class PreviewReason : public WizardDriver {};

// The image is cut short after the scan, so the helper reads past its end when
// it copies a later picture for the preview.
TEST_F(PreviewReason, ACopyCutShortIsToldInGerman) {
    frame_->ChangeLanguageTo(89);
    ASSERT_TRUE(ScanPicturesAndChooseTheirFolder(20).IsOk());
    ASSERT_EQ(truncate(Work("pictures.img").c_str(), 2 * 512), 0);
    ClickAt(Browser()->List(), ListRow(5, 80));
    ASSERT_TRUE(WaitUntil([&] { return !Browser()->PreviewFailureText().empty(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(Browser()->HasPreviewPicture());
    EXPECT_EQ(Browser()->PreviewFailureText(), wxString::FromUTF8("der Datenträger oder das Abbild endet vor der Datei"));
}

}  // namespace
