// Public interface of the transport library.
#pragma once
