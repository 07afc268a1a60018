# The register-level half of guard.cpp: push the arguments, call, and record
# what the callee left behind. See guard.h for the frame layout.
        .intel_syntax noprefix
        .text

        .set F_ESP, 0
        .set F_EBX, 4
        .set F_ESI, 8
        .set F_EDI, 12
        .set F_EBP, 16
        .set F_ESP_AFTER, 20
        .set F_EBX_AFTER, 24
        .set F_ESI_AFTER, 28
        .set F_EDI_AFTER, 32
        .set F_EBP_AFTER, 36
        .set F_EAX, 40
        .set F_DOUBLE, 44
        .set F_RESULT, 48

# int guard_enter(const void* fn, const uint32_t* args, uint32_t count)
# cdecl. Uses _guard_top as the frame. Returns 0 when the callee returned,
# 1 when the call was abandoned through _guard_abort_landing.
        .globl _guard_enter
_guard_enter:
        push ebp
        push ebx
        push esi
        push edi
        mov eax, dword ptr [_guard_top]
        mov dword ptr [eax + F_ESP], esp
        mov dword ptr [eax + F_EBX], ebx
        mov dword ptr [eax + F_ESI], esi
        mov dword ptr [eax + F_EDI], edi
        mov dword ptr [eax + F_EBP], ebp
        mov edx, dword ptr [esp + 20]
        mov esi, dword ptr [esp + 24]
        mov ecx, dword ptr [esp + 28]
1:      test ecx, ecx
        jz 2f
        push dword ptr [esi + ecx * 4 - 4]
        dec ecx
        jmp 1b
2:      mov esi, dword ptr [eax + F_ESI]
        cld
        call edx
        mov ecx, dword ptr [_guard_top]
        mov dword ptr [ecx + F_ESP_AFTER], esp
        mov dword ptr [ecx + F_EBX_AFTER], ebx
        mov dword ptr [ecx + F_ESI_AFTER], esi
        mov dword ptr [ecx + F_EDI_AFTER], edi
        mov dword ptr [ecx + F_EBP_AFTER], ebp
        mov dword ptr [ecx + F_EAX], eax
        cmp dword ptr [ecx + F_DOUBLE], 0
        je 3f
        fstp qword ptr [ecx + F_RESULT]
3:      cld
        mov esp, dword ptr [ecx + F_ESP]
        pop edi
        pop esi
        pop ebx
        pop ebp
        xor eax, eax
        ret

# Entered in place of a return, from guard_abort or from the exception
# handler with the faulting context redirected here.
        .globl _guard_abort_landing
_guard_abort_landing:
        cld
        fninit
        mov ecx, dword ptr [_guard_top]
        mov esp, dword ptr [ecx + F_ESP]
        pop edi
        pop esi
        pop ebx
        pop ebp
        mov eax, 1
        ret
