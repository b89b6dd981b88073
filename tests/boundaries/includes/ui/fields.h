// Another program header.
#pragma once
