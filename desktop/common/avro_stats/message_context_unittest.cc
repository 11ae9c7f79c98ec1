// The context's ownership of its extra-parts writer.
#include "desktop/common/avro_stats/message_context.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "avro/value_serializer_impl.h"
#include "desktop/common/avro_stats/installer_event_schema.h"

namespace {

// Counts Initialize calls and tells when it is deleted.
class RecordingWriter : public ExtraPartsWriter {
 public:
  // The two counters belong to the test. The writer only writes through these pointers, so the
  // counters must outlive the writer.
  RecordingWriter(int* initialized, bool* deleted)
      : ExtraPartsWriter("guid", ""), initialized_(initialized), deleted_(deleted) {}
  ~RecordingWriter() override { *deleted_ = true; }
  void Initialize() override { ++*initialized_; }

 private:
  int* const initialized_;
  bool* const deleted_;
};

// Shows that the context owns its writer: replacing the writer deletes the old one and initializes
// the new one at once, and a null writer deletes the current one.
TEST(MessageContextTest, InitializesAndReplacesItsWriter) {
  int first_initialized = 0, second_initialized = 0;
  bool first_deleted = false, second_deleted = false;
  auto context = std::make_unique<MessageContext>(
      std::make_unique<RecordingWriter>(&first_initialized, &first_deleted),
      std::make_unique<avro::ValueSerializerImpl>(), GetInstallerEventSchema(), "a", "1", "s",
      std::nullopt);
  // Building the context does not initialize the writer; only the context's Initialize does.
  EXPECT_EQ(first_initialized, 0);
  context->Initialize();
  EXPECT_EQ(first_initialized, 1);

  context->SetExtraPartsWriter(
      std::make_unique<RecordingWriter>(&second_initialized, &second_deleted));
  // The first writer is gone before SetExtraPartsWriter returns. The second writer's count is
  // already 1, although the context's Initialize was not called again.
  EXPECT_TRUE(first_deleted);
  EXPECT_EQ(second_initialized, 1);

  // Taking the writer away deletes it and initializes nothing.
  context->SetExtraPartsWriter(nullptr);
  EXPECT_TRUE(second_deleted);
  // With no writer, a context Initialize still runs but reaches nothing, so the deleted second
  // writer's count stays at 1.
  context->Initialize();
  EXPECT_EQ(second_initialized, 1);
}

}  // namespace
