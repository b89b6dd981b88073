// The 8259 on the port bus, as the CPU's interrupt source.
#include <gtest/gtest.h>

#include <vector>

#include "platform/devices/pic.h"
#include "platform/machine/cpu.h"
#include "platform/machine/machine.h"
#include "platform/machine/ports.h"

namespace {

std::vector<int> delivered;
pc::Pic8259* thePic = nullptr;
// When false, the handlers leave their line in service and the test must write the EOI itself.
bool eoiInHandler = true;

void OnIrq3() {
  delivered.push_back(3);
  if (eoiInHandler)
    pc::PortOut(0x20, 0x20);
}
void OnIrq4() {
  delivered.push_back(4);
  if (eoiInHandler)
    pc::PortOut(0x20, 0x20);
}

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::UseVirtualClock();
    pc::ResetCpu();
    delivered.clear();
    eoiInHandler = true;
    thePic = &pic_;
    pc::AttachPortDevice(&pic_);
    pc::SetInterruptSource(&pic_);
    pc::SetVector(0x0B, pc::CodeAddressOf(OnIrq3));
    pc::SetVector(0x0C, pc::CodeAddressOf(OnIrq4));
  }
  // Some tests end with interrupts disabled, so they are enabled again here, after the source is
  // removed and pic_ can no longer deliver.
  void TearDown() override {
    pc::SetInterruptSource(nullptr);
    pc::DetachPortDevice(&pic_);
    pc::EnableInterrupts();
  }
  pc::Pic8259 pic_;
};

TEST_F(PicTest, BiosMaskAndReadBack) {
  EXPECT_EQ(pc::PortIn(0x21), 0xB8);
  pc::PortOut(0x21, 0x5A);
  EXPECT_EQ(pc::PortIn(0x21), 0x5A);
}

TEST_F(PicTest, MaskedRequestIsLatchedAndDeliveredOnUnmask) {
  pic_.SetInput(4, 0, true);
  pc::RunDueEvents();
  EXPECT_TRUE(delivered.empty()) << "line 4 masked";
  EXPECT_EQ(pic_.Irr(), 0x10);
  pc::PortOut(0x21, 0xA8);
  EXPECT_EQ(delivered, std::vector<int>{4}) << "delivered at the port write";
  EXPECT_EQ(pic_.Isr(), 0);
}

TEST_F(PicTest, InterruptFlagHoldsDelivery) {
  pc::PortOut(0x21, 0x00);
  pc::DisableInterrupts();
  pic_.SetInput(3, 0, true);
  pc::RunDueEvents();
  EXPECT_TRUE(delivered.empty());
  pc::EnableInterrupts();
  EXPECT_EQ(delivered, std::vector<int>{3});
}

TEST_F(PicTest, PriorityAndInServiceUntilEoi) {
  pc::PortOut(0x21, 0x00);
  pc::DisableInterrupts();
  pic_.SetInput(4, 0, true);
  pic_.SetInput(3, 0, true);
  EXPECT_EQ(pic_.PendingVector(), 0x0B) << "IRQ 3 before IRQ 4";
  pic_.Acknowledge(0x0B);
  EXPECT_EQ(pic_.Isr(), 0x08);
  EXPECT_EQ(pic_.PendingVector(), -1) << "a lower line waits for the EOI";
  // The line has to fall before it can rise again, since only a rise latches a request.
  pic_.SetInput(3, 0, false);
  pic_.SetInput(3, 0, true);
  EXPECT_EQ(pic_.PendingVector(), -1) << "the same line waits too";
  pc::PortOut(0x20, 0x20);
  EXPECT_EQ(pic_.PendingVector(), 0x0B) << "the new edge on line 3 was kept";
  pc::PortOut(0x20, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(pc::PortIn(0x20), 0x00);
  pc::PortOut(0x20, 0x0A);  // OCW3: read IRR
  // Bits 3 and 4 are both set because PendingVector only reports a request and does not consume
  // it.
  EXPECT_EQ(pc::PortIn(0x20), 0x18);
}

TEST_F(PicTest, HeldLineIsNotDeliveredTwice) {
  pc::PortOut(0x21, 0x00);
  eoiInHandler = false;
  pic_.SetInput(4, 0, true);
  pc::RunDueEvents();
  pc::PortOut(0x20, 0x20);
  pc::RunDueEvents();
  EXPECT_EQ(delivered, std::vector<int>{4}) << "edge-triggered: a level still high asks once";
  pic_.SetInput(4, 1, true);
  pc::RunDueEvents();
  EXPECT_EQ(delivered.size(), 1u) << "a second driver of a high line makes no edge";
  // Driver 1 still holds the line high here; it falls only when both have let go, and the next
  // rise is the second delivery.
  pic_.SetInput(4, 0, false);
  pic_.SetInput(4, 1, false);
  pic_.SetInput(4, 1, true);
  pc::RunDueEvents();
  EXPECT_EQ(delivered, (std::vector<int>{4, 4}));
}

TEST_F(PicTest, NoEoiMeansNoFurtherDelivery) {
  pc::PortOut(0x21, 0x00);
  eoiInHandler = false;
  pic_.SetInput(4, 0, true);
  pc::RunDueEvents();
  pic_.SetInput(4, 0, false);
  pic_.SetInput(4, 0, true);
  pic_.SetInput(3, 0, true);
  pc::RunDueEvents();
  EXPECT_EQ(delivered, (std::vector<int>{4, 3})) << "IRQ 3 outranks the IRQ 4 in service";
  pc::PortOut(0x20, 0x20);  // ends 3
  pc::RunDueEvents();
  EXPECT_EQ(delivered.size(), 2u) << "4 still in service";
  pc::PortOut(0x20, 0x64);  // specific EOI for 4
  EXPECT_EQ(delivered, (std::vector<int>{4, 3, 4}));
}

TEST_F(PicTest, InitialisationSequence) {
  pc::PortOut(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
  pc::PortOut(0x21, 0x50);  // ICW2: vectors 0x50..0x57
  pc::PortOut(0x21, 0x04);  // ICW3
  pc::PortOut(0x21, 0x01);  // ICW4
  EXPECT_EQ(pic_.VectorBase(), 0x50);
  EXPECT_EQ(pc::PortIn(0x21), 0x00) << "ICW1 clears the mask";
  // Held off so that the request stays pending for PendingVector to report as 0x50 + 2.
  pc::DisableInterrupts();
  pic_.SetInput(2, 0, true);
  EXPECT_EQ(pic_.PendingVector(), 0x52);
}

}  // namespace
