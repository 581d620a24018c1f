/*
 * Rewrites one inline record at a time, either renumbering its qubits or turning it into its
 * adjoint. Both apply methods copy the record and patch the fields that change, and return false
 * for what they cannot handle. The adjoint side works out its rule once per opcode and keeps it in
 * adjoints_, together with the index of any side record already added to result_.
 */
#include "packed/record_pass.hpp"

#include <string>

#include "gate_adjoint.hpp"
#include "packed/gate_ids.hpp"

namespace zelvane::packed {

bool ReversedRecords::apply(const GateRecord& in, GateRecord& out) {
    if (in.flags & record_flag::has_extra) {
        return false;
    }
    out = in;
    if (in.target0 >= 0) {
        out.target0 = wrapped_difference(last_, in.target0);
        // With last_ 4, target 1 becomes 3, but target 6 becomes -2, which would read as no inline
        // target. By now out is partly written, but nothing has been interned in result_.
        if (out.target0 < 0) {
            return false;
        }
    }
    if (in.flags & record_flag::inline_target1) {
        out.target1 = wrapped_difference(last_, in.target1);
    }
    if (in.flags & record_flag::inline_control) {
        out.control0 = wrapped_difference(last_, in.control0);
    }
    // Strings and resources are numbered per store, so the index copied from source_ must be
    // replaced by one of result_.
    if (in.opcode == 0) {
        out.name_or_resource = result_.intern_string(source_.string_at(in.name_or_resource));
    } else if (in.flags & record_flag::inline_matrix) {
        out.name_or_resource = result_.intern_resource(source_.resource_at(in.name_or_resource));
    }
    return true;
}

InvertedRecords::Adjoint& InvertedRecords::adjoint_of(std::uint16_t opcode) {
    Adjoint& a = adjoints_[opcode];
    if (a.known) {
        return a;
    }
    // Set before the checks, so an opcode without a rule is remembered too, with covered still
    // false.
    a.known = true;
    const auto& ids = known_gate_ids();
    if (opcode == 0 || opcode >= ids.size() || opcode >= adjoints_.size()) {
        return a;
    }
    const std::string& id = ids[opcode];
    if (adjoint::is_self_adjoint(id)) {
        a.covered = a.same = true;
        return a;
    }
    const std::string new_id(adjoint::adjoint_id(id));
    a.opcode = opcode_for(new_id);
    if (a.opcode == 0) {
        return a;
    }
    // A record without a side record holds at most one parameter, which the
    // "u" rule (three parameters) leaves alone.
    a.negate = adjoint::parameter_rule_for(adjoint::without_first_dag(new_id)) == adjoint::parameter_rule::negate;
    a.labelled = !is_default_gate_name(adjoint::adjoint_name(packed_default_gate_name(id)), new_id);
    a.covered = true;
    return a;
}

bool InvertedRecords::apply(const GateRecord& in, GateRecord& out) {
    if (in.flags & (record_flag::has_extra | record_flag::inline_matrix)) {
        return false;
    }
    Adjoint& a = adjoint_of(in.opcode);
    if (!a.covered) {
        return false;
    }
    out = in;
    if (a.same) {
        return true;
    }
    out.opcode = a.opcode;
    if (a.negate && (in.flags & record_flag::inline_parameter)) {
        out.param0 = -in.param0;
    }
    if (a.labelled) {
        const bool parameter_none =
            (in.flags & (record_flag::inline_parameter | record_flag::empty_parameters)) == 0;
        // The parameter_none flag sits in the side record, so records with a parameter list, even
        // an empty one, cannot share one with records that have none. kNoIndex means not made yet.
        std::uint32_t& shared = a.extra[parameter_none ? 1 : 0];
        if (shared == kNoIndex) {
            PackedExtra extra;
            extra.label = result_.intern_string(adjoint::adjoint_name(packed_default_gate_name(known_gate_ids()[in.opcode])));
            extra.flags = extra_flag::has_label;
            if (parameter_none) {
                extra.flags |= extra_flag::parameter_none;
            }
            shared = result_.append_extra(extra);
        }
        out.flags |= record_flag::has_extra;
        out.extra_index = shared;
    }
    return true;
}

}  // namespace zelvane::packed
